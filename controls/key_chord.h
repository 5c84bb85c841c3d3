// A key binding as the settings record holds it: one 32-bit value, so the
// camera thread reads it whole while a reload rewrites it.
#pragma once

#include <cstdint>

// Bits 0-7: the Windows virtual-key code of a keyboard or mouse key; bits
// 8-10: the Ctrl, Shift and Alt it needs. Bits 16-31: the gamepad buttons of a
// pad chord (the XInput button bits). A chord is one or the other; 0 binds nothing.
struct FKeyChord {
    std::uint32_t Code = 0;

    bool operator==(const FKeyChord&) const = default;
};

inline constexpr std::uint32_t kChordKeyMask = 0xFFu;
inline constexpr std::uint32_t kChordCtrl = 1u << 8;
inline constexpr std::uint32_t kChordShift = 1u << 9;
inline constexpr std::uint32_t kChordAlt = 1u << 10;
inline constexpr std::uint32_t kChordModifierMask = kChordCtrl | kChordShift | kChordAlt;
inline constexpr int kChordPadShift = 16;

inline bool IsBound(FKeyChord chord) { return chord.Code != 0; }
inline std::uint8_t ChordKey(FKeyChord chord) { return static_cast<std::uint8_t>(chord.Code & kChordKeyMask); }
inline std::uint32_t ChordModifiers(FKeyChord chord) { return chord.Code & kChordModifierMask; }
inline std::uint16_t ChordPadButtons(FKeyChord chord) {
    return static_cast<std::uint16_t>(chord.Code >> kChordPadShift);
}
inline bool IsPadChord(FKeyChord chord) { return ChordPadButtons(chord) != 0; }
