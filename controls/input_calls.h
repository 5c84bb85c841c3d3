// The system calls the key poll makes, looked up at run time: the plug-in
// imports nothing for them, and only a config with a binding loads anything.
// Resolved by the installer thread (or a later load's thread), never inside the
// loader lock of the plug-in's own load.
#pragma once

#include <atomic>

#include "platform/win32/gamepad.h"
#include "platform/win32/win32.h"

using FGetAsyncKeyState = SHORT(WINAPI*)(int virtualKey);
using FGetForegroundWindow = HWND(WINAPI*)();
using FGetWindowThreadProcessId = DWORD(WINAPI*)(HWND window, DWORD* processId);

// Null until resolved, and for good when the library is missing. The keyboard
// calls are published together, after the other two: the poll tests the last.
struct FInputCalls {
    std::atomic<FGetForegroundWindow> GetForegroundWindow{nullptr};
    std::atomic<FGetWindowThreadProcessId> GetWindowThreadProcessId{nullptr};
    std::atomic<FGetAsyncKeyState> GetAsyncKeyState{nullptr};
    std::atomic<FGamepadGetState> GamepadGetState{nullptr};
};

extern FInputCalls InputCalls;

// The gamepad libraries tried, in order.
inline constexpr const char* kGamepadLibraries[] = {"xinput1_4.dll", "xinput9_1_0.dll"};

// Looks the calls up once (later calls return at once). With pad bindings set
// and no gamepad library found, logs that once.
void ResolveInputCalls(bool padBound);
