// Lock-on: which target the player is locked on to, and the target position the
// host's camera aims at, shifted against the horizontal part of the rig's offset.
#include <cmath>

#include "rig/camera_settings.h"
#include "rig/detours.h"
#include "rig/first_call.h"
#include "rig/rig_state.h"
#include "log/log.h"

namespace {

// Worked out once per frame; later calls in the frame reuse it.
void FormTargetAdjust() {
    Rig.TargetAdjusted = true;
    const float u = 1.0f - Rig.NearTargetFactor;
    const float k = ReadSetting(Settings.NearTargetOffsetAdjust);
    Rig.TargetAdjust.x = Rig.TargetAdjust.x - (u * Rig.CurrentOffset.x) * k;
    Rig.TargetAdjust.z = Rig.TargetAdjust.z - (u * Rig.CurrentOffset.z) * k;
}

}  // namespace

HOSTCALL FVector4* hk_TargetPos(void* arg1, void* arg2) {
    if (FirstCall(Rig.FirstCallSeen.TargetPos)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %p", DetourAddress(&hk_TargetPos), "hk_TargetPos",
                             arg1, arg2);
    }
    ++Rig.TargetCallCount;
    if (Rig.PassThrough) return orig_TargetPosition(arg1, arg2);
    if (!Rig.TargetAdjusted) {
        FormTargetAdjust();
    }
    FVector4* const target = orig_TargetPosition(arg1, arg2);
    // A target that is not a number is handed back as it came and not
    // recorded: the lock-on keeps aiming at the last good one.
    if (!(std::isfinite(target->x) && std::isfinite(target->y) && std::isfinite(target->z))) return target;
    Rig.RawTargetPosition = {target->x, target->y, target->z};
    target->x = target->x + Rig.TargetAdjust.x;
    target->y = target->y + Rig.TargetAdjust.y;
    target->z = target->z + Rig.TargetAdjust.z;
    return target;
}

HOSTCALL HostResult hk_LockonState(FHostLockon* lockon, float arg2, void* arg3, void* arg4) {
    if (FirstCall(Rig.FirstCallSeen.LockonState)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %f %p %p", DetourAddress(&hk_LockonState),
                             "hk_LockonState", static_cast<void*>(lockon), static_cast<double>(arg2), arg3, arg4);
    }
    if (Rig.PassThrough) return orig_LockonState(lockon, arg2, arg3, arg4);
    Rig.LockonTarget = lockon->CurrentTarget;
    Rig.HasLockonTarget = Rig.LockonTarget != nullptr;
    return orig_LockonState(lockon, arg2, arg3, arg4);
}
