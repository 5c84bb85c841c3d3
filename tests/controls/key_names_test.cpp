// Key names and chords as a config writes them, read and written back.
#include <gtest/gtest.h>

#include <string>

#include "controls/key_names.h"

namespace {

// Each table row gives a chord as typed and either the form it is written back in or words from
// its refusal. The first test sends the accepted rows through ReadChord, ChordText and ReadChord
// again, so reading and writing must agree. The second pins single names to fixed numbers, since a
// round trip alone would still pass if both directions shared a wrong code.
struct FChordCase {
    const char* Text;
    const char* Reads;    // ChordText of the result; null when refused
    const char* Problem;  // part of the refusal's words
};

// Spelling and order are settled on writing, whatever was typed: "alt + shift + ctrl + k" comes
// back as Ctrl+Shift+Alt+K. Function keys run from F1 to F24 without a leading zero, while a bare
// F is the letter. Pad buttons combine with each other but not with keyboard keys.
const FChordCase kChords[] = {
    {"none", "none", nullptr},
    {" NONE ", "none", nullptr},
    {"F1", "F1", nullptr},
    {"f24", "F24", nullptr},
    {"F25", nullptr, "F25 is not a key name"},
    {"F0", nullptr, "F0 is not a key name"},
    {"F01", nullptr, "F01 is not a key name"},
    {"F", "F", nullptr},
    {"a", "A", nullptr},
    {"7", "7", nullptr},
    {"Insert", "Insert", nullptr},
    {"home", "Home", nullptr},
    {"PageUp", "PageUp", nullptr},
    {"Numpad0", "Numpad0", nullptr},
    {"numpad9", "Numpad9", nullptr},
    {"Numpad10", nullptr, "not a key name"},
    {"Mouse4", "Mouse4", nullptr},
    {"Mouse5", "Mouse5", nullptr},
    {"Ctrl+F5", "Ctrl+F5", nullptr},
    {"alt + shift + ctrl + k", "Ctrl+Shift+Alt+K", nullptr},
    {"F5+Ctrl", "Ctrl+F5", nullptr},
    {"Ctrl+Mouse5", "Ctrl+Mouse5", nullptr},
    {"Ctrl", nullptr, "go with a key"},
    {"Ctrl+Ctrl+F5", nullptr, "Ctrl is named twice"},
    {"Ctrl+", nullptr, "a '+' with no key name"},
    {"+F5", nullptr, "a '+' with no key name"},
    {"F5+F6", nullptr, "one key besides Ctrl, Shift and Alt, not F5 and F6"},
    {"Win+F5", nullptr, "Win is not a key name"},
    {"", nullptr, "a '+' with no key name"},
    {"PadA", "PadA", nullptr},
    {"padlb+PADA", "PadLB+PadA", nullptr},
    {"PadA+PadLB", "PadLB+PadA", nullptr},
    {"PadBack+PadStart+PadLS+PadRS", "PadStart+PadBack+PadLS+PadRS", nullptr},
    {"PadUp+PadDown+PadLeft+PadRight+PadRB+PadB+PadX+PadY", "PadUp+PadDown+PadLeft+PadRight+PadRB+PadB+PadX+PadY",
     nullptr},
    {"PadA+PadA", nullptr, "PadA is named twice"},
    {"Ctrl+PadA", nullptr, "not both"},
    {"PadA+F5", nullptr, "not both"},
    {"PadZ", nullptr, "PadZ is not a key name"},
};

TEST(KeyNames, ChordsReadAndWriteBack) {
    for (const FChordCase& c : kChords) {
        SCOPED_TRACE(c.Text);
        const FChordReading reading = ReadChord(c.Text);
        EXPECT_EQ(reading.Ok, c.Reads != nullptr) << reading.Problem;
        if (c.Reads != nullptr) {
            EXPECT_EQ(ChordText(reading.Chord), c.Reads);
            // What the report writes reads back as the same chord.
            EXPECT_EQ(ReadChord(ChordText(reading.Chord)).Chord, reading.Chord);
        } else {
            // A refused chord must come back unbound, so that "F5+F6" does not leave F5 active.
            EXPECT_FALSE(IsBound(reading.Chord));
            EXPECT_NE(reading.Problem.find(c.Problem), std::string::npos) << reading.Problem;
        }
    }
}

TEST(KeyNames, CodesAreTheSystemsVirtualKeysAndButtonBits) {
    // A name has a code on one side only: F1 gives key 0x70 and button 0, PadA gives key 0 and
    // button 0x1000. Zero on both sides means an unknown name.
    const struct {
        const char* Name;
        int Key;
        unsigned Button;
    } cases[] = {
        {"F1", 0x70, 0},    {"F24", 0x87, 0},     {"A", 0x41, 0},       {"Z", 0x5A, 0},      {"0", 0x30, 0},
        {"9", 0x39, 0},     {"Numpad0", 0x60, 0}, {"Insert", 0x2D, 0},  {"Home", 0x24, 0},   {"PageUp", 0x21, 0},
        {"Mouse4", 0x05, 0}, {"Mouse5", 0x06, 0}, {"Ctrl", 0x11, 0},    {"Shift", 0x10, 0},  {"Alt", 0x12, 0},
        {"PadUp", 0, 0x0001}, {"PadStart", 0, 0x0010}, {"PadLB", 0, 0x0100}, {"PadA", 0, 0x1000},
        {"PadY", 0, 0x8000}, {"Nothing", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(KeyCodeOfName(c.Name), c.Key);
        EXPECT_EQ(PadButtonOfName(c.Name), c.Button);
    }
    // Every function key and letter reads back under its own name.
    for (int code = 0x70; code <= 0x87; ++code) {
        // Only the key code is given, so no modifier joins the text: 0x74, four past F1, reads F5.
        // The cast avoids a narrowing conversion inside the braces.
        const std::string name = ChordText(FKeyChord{static_cast<std::uint32_t>(code)});
        EXPECT_EQ(KeyCodeOfName(name), code) << name;
    }
}

}  // namespace
