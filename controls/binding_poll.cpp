/*
 * Turns the current key and button states into a mask of the chords that went down since the last
 * poll. PollBindings tests each bound chord against the keyboard or the gamepad, compares the
 * result with the Down flags in the caller's FBindingWatch, and asks for the focus last. The
 * system calls come from InputCalls, where a null key state or gamepad pointer counts as nothing
 * held.
 */
#include "controls/binding_poll.h"

#include "controls/input_calls.h"
#include "controls/key_names.h"

namespace {

bool Held(FGetAsyncKeyState keyState, std::uint8_t key) {
    // Bit 15 is the down-now state; the low bits are masked away.
    return (static_cast<std::uint16_t>(keyState(key)) & 0x8000u) != 0;
}

bool KeyChordHeld(FGetAsyncKeyState keyState, FKeyChord chord) {
    if (keyState == nullptr || !Held(keyState, ChordKey(chord))) return false;
    const std::uint32_t modifiers = ChordModifiers(chord);
    // Compares for equality, so an extra modifier fails too: with Ctrl held, a plain F5 chord does
    // not match.
    return Held(keyState, kCtrlKey) == ((modifiers & kChordCtrl) != 0) &&
           Held(keyState, kShiftKey) == ((modifiers & kChordShift) != 0) &&
           Held(keyState, kAltKey) == ((modifiers & kChordAlt) != 0);
}

std::uint16_t PadButtons() {
    const FGamepadGetState getState = InputCalls.GamepadGetState.load(std::memory_order_acquire);
    if (getState == nullptr) return 0;
    FGamepadState state{};
    // A failed read, such as no gamepad connected, counts as no buttons held.
    return getState(0, &state) == ERROR_SUCCESS ? state.Buttons : 0;
}

bool GameHasFocus(FBindingWatch& watch) {
    // Relaxed is enough here: PollBindings has already seen a non-null key state through its
    // acquire load, which makes the two focus pointers visible.
    const HWND window = InputCalls.GetForegroundWindow.load(std::memory_order_relaxed)();
    if (window == nullptr) return false;
    DWORD owner = 0;
    InputCalls.GetWindowThreadProcessId.load(std::memory_order_relaxed)(window, &owner);
    if (watch.ProcessId == 0) watch.ProcessId = GetCurrentProcessId();
    return owner == watch.ProcessId;
}

}  // namespace

std::uint32_t PollBindings(const FKeyChord (&chords)[kControlActions], FBindingWatch& watch) {
    const FGetAsyncKeyState keyState = InputCalls.GetAsyncKeyState.load(std::memory_order_acquire);
    std::uint32_t pressed = 0;
    bool padRead = false;
    std::uint16_t pad = 0;
    for (int a = 0; a < kControlActions; ++a) {
        const FKeyChord chord = chords[a];
        bool held = false;
        if (IsPadChord(chord)) {
            if (!padRead) {
                pad = PadButtons();
                padRead = true;
            }
            // For a chord of 0x0300, a pad reading of 0x1300 leaves 0x0300 and matches; 0x0100
            // does not.
            held = (pad & ChordPadButtons(chord)) == ChordPadButtons(chord);
        } else if (IsBound(chord)) {
            held = KeyChordHeld(keyState, chord);
        }
        if (held && !watch.Down[a]) pressed |= 1u << a;
        // Stored before the focus test, so a chord pressed in another window and still held on
        // return is no new press.
        watch.Down[a] = held;
    }
    // The focus calls are there whenever the key state call is (published after them).
    if (pressed != 0 && (keyState == nullptr || !GameHasFocus(watch))) return 0;
    return pressed;
}
