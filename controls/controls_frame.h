// The controls' part of each camera frame: the key poll, and the mirror and
// enabled switches eased toward where the file and the keys point them.
#pragma once

#include "controls/binding_poll.h"
#include "controls/switch_blend.h"
#include "rig/camera_settings.h"

// Only the host's camera thread touches it.
struct FControlsState {
    bool Started = false;  // the first frame takes the file's switches at once
    bool FileMirror = false;
    bool FileEnabled = true;
    FSwitchBlend Mirror;
    FSwitchBlend Enabled{true, 1.0f};
    bool Settled = true;  // both switches at rest where they point, and the rig's blends with them
    FBindingWatch Watch;
};

extern FControlsState Controls;

// The poll and the easing; RunControlsFrame calls it when there is work.
void RunControlsWork(float dt, bool advance);

// Runs at the start of each camera tick. advance is false in a frame that
// passes through: the keys are still watched, the blends stay where they are.
// Writes Rig.MirrorBlend and Rig.EnabledBlend. The usual frame (no key bound,
// the switches at rest where the file points them) is these few compares.
inline void RunControlsFrame(float dt, bool advance) {
    const FControlsState& c = Controls;
    const bool idle = (ReadSetting(Settings.ToggleKey).Code | ReadSetting(Settings.SwapShoulderKey).Code |
                       ReadSetting(Settings.RecordKey).Code | ReadSetting(Settings.NextPresetKey).Code) == 0 &&
                      c.Started && c.Settled && ReadSetting(Settings.Mirror) == c.FileMirror &&
                      ReadSetting(Settings.Enabled) == c.FileEnabled;
    if (!idle) RunControlsWork(dt, advance);
}
