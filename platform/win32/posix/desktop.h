// The desktop the stand-in's input calls read: which keys and gamepad buttons
// are held, whether a window of this process has the focus, which gamepad
// libraries are installed. The host process owns it (the simulated game sets
// it frame by frame) and exports it under this name; in a process that does
// not, no window has the focus, no key is down and no gamepad library exists.
#pragma once

#include <atomic>
#include <cstdint>

struct FPosixDesktop {
    std::atomic<std::uint8_t> KeyDown[256];     // by virtual-key code: 1 held
    std::atomic<std::uint16_t> PadButtons;      // the first gamepad's buttons
    std::atomic<bool> PadConnected;
    std::atomic<bool> Foreground;               // a window of this process has the focus
    std::atomic<std::uint32_t> GamepadLibraries;  // kDesktopXInput14 | kDesktopXInput910
};

inline constexpr std::uint32_t kDesktopXInput14 = 1;   // xinput1_4.dll
inline constexpr std::uint32_t kDesktopXInput910 = 2;  // xinput9_1_0.dll

inline constexpr const char* kPosixDesktopSymbol = "win32_posix_desktop";

// Defined by the host (posix/desktop_host.cpp, linked into the simulated game).
extern "C" FPosixDesktop win32_posix_desktop;
