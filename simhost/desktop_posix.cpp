// Here the desktop is a record the plug-in's Win32 stand-in reads: the game
// sets it, as the system would from the devices.
#include "platform/win32/posix/desktop.h"
#include "simhost/desktop.h"

void StartHostDesktop(bool gamepadLibrary, bool) {
    FPosixDesktop& desktop = win32_posix_desktop;
    desktop.GamepadLibraries.store(gamepadLibrary ? (kDesktopXInput14 | kDesktopXInput910) : 0);
    desktop.PadConnected.store(true);
    desktop.Foreground.store(true);
}

void ShowHostFrameInput(const HostFrameInput& input) {
    FPosixDesktop& desktop = win32_posix_desktop;
    for (int key = 0; key < 256; ++key) {
        desktop.KeyDown[key].store((input.KeysDown[key / 8] >> (key % 8)) & 1u, std::memory_order_relaxed);
    }
    desktop.PadButtons.store(input.PadButtons, std::memory_order_relaxed);
    desktop.Foreground.store(input.Focus, std::memory_order_relaxed);
}
