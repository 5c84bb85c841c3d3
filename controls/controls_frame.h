// The controls' part of each camera frame: the key poll, and the mirror and
// enabled switches eased toward where the file and the keys point them.
#pragma once

#include "controls/binding_poll.h"
#include "controls/switch_blend.h"

// Only the host's camera thread touches it.
struct FControlsState {
    bool Started = false;  // the first frame takes the file's switches at once
    bool FileMirror = false;
    bool FileEnabled = true;
    FSwitchBlend Mirror;
    FSwitchBlend Enabled{true, 1.0f};
    FBindingWatch Watch;
};

extern FControlsState Controls;

// Runs at the start of each camera tick. advance is false in a frame that
// passes through: the keys are still watched, the blends stay where they are.
// Writes Rig.MirrorBlend and Rig.EnabledBlend.
void RunControlsFrame(float dt, bool advance);
