// Key and gamepad button names as players write them in config.ini and as the
// simulated game's scenarios name the keys held down.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "controls/key_chord.h"

// The virtual-key code of a key name in any letter case ("F5", "pageup",
// "Mouse4", "Numpad0"), or 0. The modifier keys themselves ("Ctrl", "Shift",
// "Alt") have codes too, so that a scenario can hold them down.
std::uint8_t KeyCodeOfName(std::string_view name);

// The XInput button bit of a gamepad button name ("PadA", "PadLB"), or 0.
std::uint16_t PadButtonOfName(std::string_view name);

// The virtual-key codes of the modifier keys a chord can ask for.
inline constexpr std::uint8_t kShiftKey = 0x10;
inline constexpr std::uint8_t kCtrlKey = 0x11;
inline constexpr std::uint8_t kAltKey = 0x12;

// A binding's value read: "none", a key with Ctrl+/Shift+/Alt+ in front, or
// gamepad buttons joined by '+'. When Ok is false, Chord binds nothing and
// Problem says why, in words for the settings report.
struct FChordReading {
    bool Ok = false;
    FKeyChord Chord;
    std::string Problem;
};
FChordReading ReadChord(std::string_view text);

// The chord as ReadChord reads it back: "none", "Ctrl+Shift+F5", "PadLB+PadA".
std::string ChordText(FKeyChord chord);

// What a binding can name, for messages.
inline constexpr const char* kKeyNamesHint =
    "F1..F24, A..Z, 0..9, Insert, Delete, Home, End, PageUp, PageDown, Numpad0..Numpad9, Mouse3, Mouse4, "
    "Mouse5, ... with Ctrl+, Shift+, Alt+; or PadA, PadB, PadX, PadY, PadLB, PadRB, PadBack, PadStart, PadLS, "
    "PadRS, PadUp, PadDown, PadLeft, PadRight joined by +";
