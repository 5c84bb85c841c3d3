/*
 * Polls the bound keys for a camera frame and eases the mirror and enabled switches, writing their
 * weights to Rig. A key press flips a switch's target in Act, while a changed file value sets it
 * in FollowFile. AdvanceSwitch then moves both switches, and Settled lets later frames return
 * early once they have arrived.
 */
#include "controls/controls_frame.h"

#include "controls/controls_worker.h"
#include "controls/record_hook.h"
#include "rig/camera_settings.h"
#include "rig/rig_state.h"

FControlsState Controls;

namespace {

// A change of the file's value points the switch there; a key flips it.
void FollowFile(FSwitchBlend& blend, bool& seen, bool file) {
    // The test is against the last file value, not blend.On, so a key's flip stands: with the file
    // at true and a key having set On to false, On stays false until the file's value changes.
    if (file != seen) blend.On = file;
    seen = file;
}

void Act(std::uint32_t pressed) {
    if (pressed & (1u << kToggleAction)) Controls.Enabled.On = !Controls.Enabled.On;
    if (pressed & (1u << kSwapShoulderAction)) Controls.Mirror.On = !Controls.Mirror.On;
    // Without this the early return in RunControlsWork would skip the easing of the flip just
    // made.
    if (pressed & ((1u << kToggleAction) | (1u << kSwapShoulderAction))) Controls.Settled = false;
    if (pressed & (1u << kRecordAction)) OnRecordKeyPressed();
    if (pressed & (1u << kNextPresetAction)) RequestNextPreset();
}

}  // namespace

void RunControlsWork(float dt, bool advance) {
    FControlsState& c = Controls;
    // Each binding is read once, so the test for a bound key and the poll see the same chords even
    // if a reload rewrites the settings in between.
    const FKeyChord chords[kControlActions] = {ReadSetting(Settings.ToggleKey), ReadSetting(Settings.SwapShoulderKey),
                                               ReadSetting(Settings.RecordKey), ReadSetting(Settings.NextPresetKey)};
    if ((chords[0].Code | chords[1].Code | chords[2].Code | chords[3].Code) != 0) Act(PollBindings(chords, c.Watch));
    const bool mirror = ReadSetting(Settings.Mirror);
    const bool enabled = ReadSetting(Settings.Enabled);
    if (c.Started && c.Settled && mirror == c.FileMirror && enabled == c.FileEnabled) return;
    if (!c.Started) {
        c.Started = true;
        // Seeding the seen values makes both FollowFile calls below leave the targets alone in
        // this frame.
        c.FileMirror = mirror;
        c.FileEnabled = enabled;
        c.Mirror = {mirror, mirror ? 1.0f : 0.0f};
        c.Enabled = {enabled, enabled ? 1.0f : 0.0f};
    }
    FollowFile(c.Mirror, c.FileMirror, mirror);
    FollowFile(c.Enabled, c.FileEnabled, enabled);
    if (advance) {
        const float transitionTime = ReadSetting(Settings.TransitionTime);
        AdvanceSwitch(c.Mirror, dt, transitionTime);
        AdvanceSwitch(c.Enabled, dt, transitionTime);
        Rig.MirrorBlend = SwitchWeight(c.Mirror);
        Rig.EnabledBlend = SwitchWeight(c.Enabled);
    }
    c.Settled = SwitchSettled(c.Mirror) && SwitchSettled(c.Enabled);
}
