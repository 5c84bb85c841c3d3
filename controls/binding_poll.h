// The per-frame key poll: which bound chords went down in this frame.
#pragma once

#include <cstdint>

#include "controls/key_chord.h"
#include "platform/win32/win32.h"

// The actions a key can be bound to, as bit numbers of a poll's result.
inline constexpr int kToggleAction = 0;
inline constexpr int kSwapShoulderAction = 1;
inline constexpr int kRecordAction = 2;
inline constexpr int kNextPresetAction = 3;
inline constexpr int kControlActions = 4;

struct FBindingWatch {
    bool Down[kControlActions] = {};  // the chord was held in the last poll
    DWORD ProcessId = 0;              // this process, once asked
};

// Edge-triggered: a chord acts in the frame it goes down, however long it is
// held (auto-repeat never reaches here). A keyboard chord needs its key and
// exactly its modifiers; a pad chord needs all its buttons (others may be held
// too). A chord that goes down while no window of this process has the focus
// does nothing. Reads one key state per bound keyboard chord (and the three
// modifiers only while its key is down), the first gamepad once when a pad
// chord is bound, and the focus only in a frame where a chord went down.
// Returns bit a set for action a. Allocates nothing.
std::uint32_t PollBindings(const FKeyChord (&chords)[kControlActions], FBindingWatch& watch);
