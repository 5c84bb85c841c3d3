// The gamepad library's one call the plug-in makes, declared here for both
// systems: the Windows headers proper do not carry it. The record has the
// library's layout.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct FGamepadState {
    DWORD PacketNumber;
    WORD Buttons;  // one bit per button
    BYTE LeftTrigger;
    BYTE RightTrigger;
    std::int16_t ThumbLX, ThumbLY, ThumbRX, ThumbRY;
};
static_assert(sizeof(FGamepadState) == 16);

// XInputGetState(user index, state): ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED.
using FGamepadGetState = DWORD(WINAPI*)(DWORD userIndex, FGamepadState* state);

inline constexpr DWORD kGamepadNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
