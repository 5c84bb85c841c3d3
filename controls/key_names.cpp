/*
 * Translates key chords between their text and the packed FKeyChord value. ReadChord splits the
 * text at plus signs, looks up each part as a gamepad button and then as a key, and returns either
 * the packed chord or a message saying what is wrong. ChordText goes the other way, using the same
 * name tables. Names match without regard to ASCII case, and no state is kept between calls.
 */
#include "controls/key_names.h"

#include <array>
#include <cstdio>

namespace {

// Code has 16 bits because the pad buttons reach 0x8000. Key codes must fit in a byte, since
// KeyCodeOfName narrows them, and no entry may be 0, which the lookups return for an unknown name.
struct FNamedCode {
    const char* Name;
    std::uint16_t Code;
};

// Keys whose names are not made from a letter or a number in a row.
constexpr FNamedCode kNamedKeys[] = {
    {"Mouse3", 0x04},      {"Mouse4", 0x05},         {"Mouse5", 0x06},      {"Backspace", 0x08},
    {"Tab", 0x09},         {"Enter", 0x0D},          {"Shift", kShiftKey},  {"Ctrl", kCtrlKey},
    {"Alt", kAltKey},      {"Pause", 0x13},          {"CapsLock", 0x14},    {"Escape", 0x1B},
    {"Space", 0x20},       {"PageUp", 0x21},         {"PageDown", 0x22},    {"End", 0x23},
    {"Home", 0x24},        {"Left", 0x25},           {"Up", 0x26},          {"Right", 0x27},
    {"Down", 0x28},        {"PrintScreen", 0x2C},    {"Insert", 0x2D},      {"Delete", 0x2E},
    {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B},   {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F}, {"NumLock", 0x90},       {"ScrollLock", 0x91},
};

// One bit per entry: ReadChord finds a repeated button by its bit. The order here is also the
// order ChordText writes, so "PadA+PadLB" comes back as "PadLB+PadA".
constexpr FNamedCode kPadButtons[] = {
    {"PadUp", 0x0001},   {"PadDown", 0x0002}, {"PadLeft", 0x0004}, {"PadRight", 0x0008},
    {"PadStart", 0x0010}, {"PadBack", 0x0020}, {"PadLS", 0x0040},   {"PadRS", 0x0080},
    {"PadLB", 0x0100},   {"PadRB", 0x0200},   {"PadA", 0x1000},    {"PadB", 0x2000},
    {"PadX", 0x4000},    {"PadY", 0x8000},
};

// The first codes of unbroken runs, so a key's code is the start plus an offset. Digit and letter
// codes equal the ASCII characters '0'-'9' and 'A'-'Z', which KeyName relies on.
constexpr std::uint8_t kFirstDigitKey = 0x30;
constexpr std::uint8_t kFirstLetterKey = 0x41;
constexpr std::uint8_t kFirstNumpadKey = 0x60;
constexpr std::uint8_t kFirstFunctionKey = 0x70;
constexpr int kFunctionKeys = 24;

// Folds ASCII letters only, whatever the locale; other bytes pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// 1..99 written plainly ("7", "24"; not "07"), else -1.
int SmallNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') return -1;
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        // For "24", n goes from 2 to 2 * 10 + 4 = 24; the two-digit limit keeps it at 99 or less.
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    // Text of blanks alone becomes empty, which ReadChord refuses as a missing name.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool IsModifierCode(std::uint8_t code) { return code == kShiftKey || code == kCtrlKey || code == kAltKey; }

// Any code other than Ctrl or Shift yields the Alt bit, so test with IsModifierCode first.
std::uint32_t ModifierBit(std::uint8_t code) {
    return code == kCtrlKey ? kChordCtrl : code == kShiftKey ? kChordShift : kChordAlt;
}

// Gives the table's spelling where there is one, then tries the runs of digits, letters, numpad
// and function keys.
std::string KeyName(std::uint8_t code) {
    for (const FNamedCode& key : kNamedKeys) {
        if (key.Code == code) return key.Name;
    }
    char text[16];
    if (code >= kFirstDigitKey && code < kFirstDigitKey + 10) return std::string(1, static_cast<char>(code));
    if (code >= kFirstLetterKey && code < kFirstLetterKey + 26) return std::string(1, static_cast<char>(code));
    if (code >= kFirstNumpadKey && code < kFirstNumpadKey + 10) {
        std::snprintf(text, sizeof text, "Numpad%d", code - kFirstNumpadKey);
        return text;
    }
    if (code >= kFirstFunctionKey && code < kFirstFunctionKey + kFunctionKeys) {
        std::snprintf(text, sizeof text, "F%d", code - kFirstFunctionKey + 1);
        return text;
    }
    // A code without a name still gets readable text, such as "key 0x07", but KeyCodeOfName does
    // not read that form back.
    std::snprintf(text, sizeof text, "key 0x%02X", code);
    return text;
}

FChordReading Refused(std::string problem) {
    FChordReading reading;
    reading.Problem = std::move(problem);
    return reading;
}

}  // namespace

// Tries the table first, then the names built from a letter or number. Returns 0 for an unknown
// name, which ReadChord takes as no match.
std::uint8_t KeyCodeOfName(std::string_view name) {
    for (const FNamedCode& key : kNamedKeys) {
        if (SameName(name, key.Name)) return static_cast<std::uint8_t>(key.Code);
    }
    if (name.size() == 1) {
        const char c = Lower(name[0]);
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(kFirstDigitKey + (c - '0'));
        if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(kFirstLetterKey + (c - 'a'));
    }
    // Seven characters are the prefix and one digit, so "Numpad10" is unknown. Names such as
    // "NumpadAdd" were already found in the table.
    if (StartsWith(name, "Numpad") && name.size() == 7) {
        const char c = name[6];
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(kFirstNumpadKey + (c - '0'));
    }
    // A lone "F" was handled above as the letter. "F5" gives 0x70 + 5 - 1 = 0x74, while "F25" is
    // past the last function key and falls through to 0.
    if (name.size() >= 2 && Lower(name[0]) == 'f') {
        const int n = SmallNumber(name.substr(1));
        if (n >= 1 && n <= kFunctionKeys) return static_cast<std::uint8_t>(kFirstFunctionKey + n - 1);
    }
    return 0;
}

std::uint16_t PadButtonOfName(std::string_view name) {
    for (const FNamedCode& button : kPadButtons) {
        if (SameName(name, button.Name)) return button.Code;
    }
    return 0;
}

// Collects modifiers, key and pad buttons separately, and checks how they combine only after the
// last part, so the order of the parts does not matter.
FChordReading ReadChord(std::string_view text) {
    text = Trim(text);
    // Accepted only as the whole text; in "none+F5" it is looked up as a key name and refused.
    if (SameName(text, "none")) return {true, {}, {}};
    std::uint32_t modifiers = 0;
    std::uint8_t key = 0;
    std::uint16_t pad = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        // With no further plus sign the count is npos, which takes the rest of the text. "Ctrl+F5"
        // gives "Ctrl" from 0 to 4, then "F5" from 5 on. A trailing plus sign leaves an empty
        // part, refused below.
        const std::string_view part = Trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        const std::string shown(part);
        if (part.empty()) return Refused("a '+' with no key name beside it");
        if (const std::uint16_t button = PadButtonOfName(part)) {
            if ((pad & button) != 0) return Refused(shown + " is named twice");
            pad = static_cast<std::uint16_t>(pad | button);
        } else if (const std::uint8_t code = KeyCodeOfName(part)) {
            if (IsModifierCode(code)) {
                if ((modifiers & ModifierBit(code)) != 0) return Refused(shown + " is named twice");
                modifiers |= ModifierBit(code);
            } else if (key != 0) {
                // Also reached when the same key is repeated, as in "F5+F5".
                return Refused("a chord holds one key besides Ctrl, Shift and Alt, not " + KeyName(key) + " and " +
                               KeyName(code));
            } else {
                key = code;
            }
        } else {
            return Refused(shown + " is not a key name camrig knows");
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // IsPadChord decides by the upper 16 bits alone, so a mixed chord would be polled as a pad
    // chord and its keys ignored.
    if (pad != 0 && (key != 0 || modifiers != 0)) {
        return Refused("a chord is keyboard and mouse keys or gamepad buttons, not both");
    }
    // Each accepted part set something, so only modifiers can be left here.
    if (pad == 0 && key == 0) return Refused("Ctrl, Shift and Alt go with a key: Ctrl+F5");
    FChordReading reading;
    reading.Ok = true;
    // Ctrl+F5 packs to 0x74 | 0x100 = 0x174; PadLB+PadA is 0x1100, shifted to 0x11000000.
    reading.Chord.Code = pad != 0 ? static_cast<std::uint32_t>(pad) << kChordPadShift : (key | modifiers);
    return reading;
}

// Writes one fixed spelling per chord: "alt+ctrl+f5" is read and then written as "Ctrl+Alt+F5".
// ReadChord accepts the result again as long as the key has a name.
std::string ChordText(FKeyChord chord) {
    if (!IsBound(chord)) return "none";
    std::string text;
    if (IsPadChord(chord)) {
        const std::uint16_t buttons = ChordPadButtons(chord);
        for (const FNamedCode& button : kPadButtons) {
            // Button bits that have no entry in the table are left out of the text.
            if ((buttons & button.Code) == 0) continue;
            text += (text.empty() ? "" : "+") + std::string(button.Name);
        }
        return text;
    }
    const std::uint32_t modifiers = ChordModifiers(chord);
    if (modifiers & kChordCtrl) text += "Ctrl+";
    if (modifiers & kChordShift) text += "Shift+";
    if (modifiers & kChordAlt) text += "Alt+";
    return text + KeyName(ChordKey(chord));
}
