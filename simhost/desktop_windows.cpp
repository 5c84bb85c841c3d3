// On Windows the desktop is the system's own, so the scenario's keys reach it
// as real input: the game opens a window of its own, brings it to the front
// and sends each key that goes down or up through SendInput, as a keyboard
// or mouse would. Nothing is opened while no frame holds a key. Gamepad
// buttons cannot be sent this way, and the focus column is not played: the
// window stays in front. Under Wine a window needs a display (a virtual X
// display will do) and a desktop of its own.
#include <windows.h>

#include <cstdint>

#include "simhost/desktop.h"

namespace {

HWND Window = nullptr;
std::uint8_t Held[32] = {};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The window system hands the focus over in its own time (under Wine, after
// the display has answered): wait for it, a little.
// The pointer rests on the window, so that a mouse button sent goes to it
// rather than activating whatever lies under the pointer.
void BringToFront() {
    RECT area{};
    if (GetWindowRect(Window, &area)) SetCursorPos((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    for (int attempt = 0; attempt < 200 && GetForegroundWindow() != Window; ++attempt) {
        SetForegroundWindow(Window);
        SetFocus(Window);
        Pump();
        Sleep(5);
    }
}

void OpenWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "simhost";
    RegisterClassA(&windowClass);
    Window = CreateWindowExA(0, "simhost", "simhost", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
    ShowWindow(Window, SW_SHOW);
    BringToFront();
}

INPUT KeyInput(int key, bool down) {
    INPUT input{};
    constexpr int kMiddle = 0x04, kX1 = 0x05, kX2 = 0x06;
    if (key == kMiddle || key == kX1 || key == kX2) {
        input.type = INPUT_MOUSE;
        if (key == kMiddle) {
            input.mi.dwFlags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
        } else {
            input.mi.dwFlags = down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP;
            input.mi.mouseData = key == kX1 ? XBUTTON1 : XBUTTON2;
        }
        return input;
    }
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(key);
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    return input;
}

}  // namespace

void StartHostDesktop(bool, bool keysPlayed) {
    if (keysPlayed) OpenWindow();
}

void ShowHostFrameInput(const HostFrameInput& input) {
    INPUT changes[256];
    UINT count = 0;
    for (int key = 1; key < 256; ++key) {
        const bool down = (input.KeysDown[key / 8] >> (key % 8)) & 1u;
        const bool was = (Held[key / 8] >> (key % 8)) & 1u;
        if (down != was) changes[count++] = KeyInput(key, down);
    }
    if (count == 0) return;
    if (Window == nullptr) OpenWindow();
    if (GetForegroundWindow() != Window) BringToFront();
    for (int i = 0; i < 32; ++i) Held[i] = input.KeysDown[i];
    // Messages first: handling the input's own messages before the frame
    // reads the keys would let the window system sync the key state back
    // from the display's keyboard, on which nothing is held.
    Pump();
    SendInput(count, changes, sizeof(INPUT));
}
