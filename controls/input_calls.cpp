/*
 * Looks up the keyboard, focus and gamepad functions and publishes their addresses in InputCalls
 * for the key poll. A mutex guards the static flags of ResolveInputCalls, since more than one
 * thread may call it. The keyboard part is tried on the first call and the gamepad part on the
 * first call with padBound set; each flag is set before its attempt, so a failure is not retried.
 */
#include "controls/input_calls.h"

#include <mutex>

#include "log/log.h"

FInputCalls InputCalls;

namespace {

template <class Call>
Call Lookup(HMODULE library, const char* name) {
    // A library that did not load and a name it does not export both end as null.
    return library != nullptr ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)))
                              : nullptr;
}

}  // namespace

void ResolveInputCalls(bool padBound) {
    static std::mutex lock;
    static bool keyboardTried = false;
    static bool gamepadTried = false;
    static bool gamepadMissingLogged = false;
    const std::lock_guard<std::mutex> hold(lock);
    if (!keyboardTried) {
        keyboardTried = true;
        const HMODULE user = LoadLibraryA("user32.dll");
        const auto foreground = Lookup<FGetForegroundWindow>(user, "GetForegroundWindow");
        const auto owner = Lookup<FGetWindowThreadProcessId>(user, "GetWindowThreadProcessId");
        const auto keyState = Lookup<FGetAsyncKeyState>(user, "GetAsyncKeyState");
        // All three or none: the poll calls the focus pointers without a null test of their own.
        if (foreground != nullptr && owner != nullptr && keyState != nullptr) {
            InputCalls.GetForegroundWindow.store(foreground, std::memory_order_relaxed);
            InputCalls.GetWindowThreadProcessId.store(owner, std::memory_order_relaxed);
            // Must stay the last store. Its release pairs with the acquire load in PollBindings,
            // so a thread that sees this pointer also sees the two above.
            InputCalls.GetAsyncKeyState.store(keyState, std::memory_order_release);
        }
    }
    if (!padBound || gamepadTried) return;
    gamepadTried = true;
    for (const char* name : kGamepadLibraries) {
        // A library that lacks the function is passed over for the next name. The one used is
        // never freed, which keeps the pointer valid.
        if (const auto getState = Lookup<FGamepadGetState>(LoadLibraryA(name), "XInputGetState")) {
            InputCalls.GamepadGetState.store(getState, std::memory_order_release);
            return;
        }
    }
    if (!gamepadMissingLogged) {
        gamepadMissingLogged = true;
        FLogger::Get().Print("No gamepad library (%s, %s): gamepad bindings do nothing", kGamepadLibraries[0],
                             kGamepadLibraries[1]);
    }
}
