// Mode signals: zoom, palanquin, camera animation and deathblow, and the scaling
// of the host's pivot tracking speeds.
#include <algorithm>

#include "rig/camera_settings.h"
#include "rig/detours.h"
#include "rig/first_call.h"
#include "rig/rig_math.h"
#include "rig/rig_state.h"
#include "log/log.h"

HOSTCALL HostResult hk_CamZoom(void* arg1, void* arg2) {
    if (FirstCall(Rig.FirstCallSeen.CamZoom)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %p", DetourAddress(&hk_CamZoom), "hk_CamZoom",
                             arg1, arg2);
    }
    // Raised afresh by each call, because EndFrame clears it. It has to be set before the frame's
    // first collision probe, where the solver turns it into ZoomBlend.
    if (!Rig.PassThrough) Rig.ZoomActive = true;
    return orig_CameraZoom(arg1, arg2);
}

HOSTCALL HostResult hk_Palanquin(void* arg1, void* arg2) {
    if (FirstCall(Rig.FirstCallSeen.Palanquin)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %p", DetourAddress(&hk_Palanquin), "hk_Palanquin",
                             arg1, arg2);
    }
    // EndFrame reads this after the host's tick to move PalanquinBlend, so a call at any point of
    // the tick counts for that frame.
    if (!Rig.PassThrough) Rig.PalanquinActive = true;
    return orig_Palanquin(arg1, arg2);
}

// The host writes both flags during its call; the last call before the solver
// reads them decides.
HOSTCALL HostResult hk_CamAnim(std::uint8_t* animationFlag, void* arg2, std::uint8_t* deathblowFlag, void* arg4,
                               void* arg5, void* arg6, void* arg7) {
    if (FirstCall(Rig.FirstCallSeen.CamAnim)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %p %p %p %p %p %p", DetourAddress(&hk_CamAnim),
                             "hk_CamAnim", static_cast<void*>(animationFlag), arg2, static_cast<void*>(deathblowFlag),
                             arg4, arg5, arg6, arg7);
    }
    // The original runs first, since the flags read below are its output, and it runs on a
    // pass-through frame too.
    const HostResult result = orig_CameraAnim(animationFlag, arg2, deathblowFlag, arg4, arg5, arg6, arg7);
    if (Rig.PassThrough) return result;
    Rig.AnimationActive = *animationFlag != 0;
    Rig.DeathblowActive = *deathblowFlag != 0;
    return result;
}

// The multiplier gives way to 1 only while an animation and a deathblow both play.
HOSTCALL HostResult hk_PivotInterp(void* arg1, void* arg2, void* arg3, void* arg4, void* arg5,
                                   FVector4* trackingSpeeds) {
    if (FirstCall(Rig.FirstCallSeen.PivotInterp)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %p %p %p %p %p", DetourAddress(&hk_PivotInterp),
                             "hk_PivotInterp", arg1, arg2, arg3, arg4, arg5, static_cast<void*>(trackingSpeeds));
    }
    if (Rig.PassThrough) return orig_PivotInterp(arg1, arg2, arg3, arg4, arg5, trackingSpeeds);
    // Taken before the scaling below, so the recording holds the host's own speeds. The flag tells
    // RecordingScenarioText to print them instead of empty cells.
    Rig.Witness.TrackingSpeeds = {trackingSpeeds->x, trackingSpeeds->y, trackingSpeeds->z};
    Rig.Witness.Flags |= RECORDED_TRACK;
    const float configured = Rig.HasLockonTarget ? ReadSetting(Settings.TrackingSpeedMultiplierLockon)
                                                 : ReadSetting(Settings.TrackingSpeedMultiplier);
    // Switched off, the host's own speeds come back.
    const float m = Rig.EnabledBlend == 1.0f ? configured : Lerp(1.0f, configured, Rig.EnabledBlend);
    // The smaller blend rules, so one mode alone changes nothing. With blends of 0.8 and 0.5, b is
    // 0.5, and a multiplier of 2 gives a target of 0.5 * 2 + 0.5 = 1.5. The solver moves both
    // blends, so this uses what its latest run left.
    const float b = Clamp01(std::min(Rig.AnimationBlend, Rig.DeathblowBlend));
    const float target = (1.0f - b) * m + b;
    // The scale carries over from call to call and moves by a whole frame's time step each time,
    // so a second call in one frame advances it again.
    Rig.PivotSpeedScale = InterpTo(Rig.PivotSpeedScale, target, ReadSetting(Settings.PivotInterpSpeed),
                                   static_cast<double>(Rig.DeltaTime), kInterpTolerance);
    // Scaled in place because the original gets the same pointer; this must come before that call.
    // The y speed stays as the host set it.
    trackingSpeeds->x = trackingSpeeds->x * Rig.PivotSpeedScale;
    trackingSpeeds->z = trackingSpeeds->z * Rig.PivotSpeedScale;
    return orig_PivotInterp(arg1, arg2, arg3, arg4, arg5, trackingSpeeds);
}
