// The host's collision probe: the first call of a frame runs the solver, the
// third is the camera's own probe. The host is never told of a hit, so it never
// retracts its camera itself; the rig's CollisionBlend does that instead.
#include <cmath>

#include "rig/camera_settings.h"
#include "rig/detours.h"
#include "rig/first_call.h"
#include "rig/offset_solver.h"
#include "rig/rig_math.h"
#include "rig/rig_state.h"
#include "log/log.h"

namespace {

constexpr float kProbeRadiusFactor = 1.5f;
// Probes a little beyond where the rig puts the camera.
constexpr float kProbePushFactor = 1.067f;

constexpr std::uint32_t kSolveCall = 0;
constexpr std::uint32_t kCameraProbeCall = 2;

// What the host's own probe answered, for the recorder.
void WitnessHostProbe(bool hit, float fraction) {
    if (hit) Rig.Witness.Flags |= RECORDED_HIT;
    Rig.Witness.HitFraction = fraction;
}

}  // namespace

HOSTCALL bool hk_Collision(void* arg1, std::uint32_t arg2, void* arg3, FVector4* probeEnd, float probeRadius,
                           void* arg6, void* arg7, float* hitFraction) {
    if (FirstCall(Rig.FirstCallSeen.Collision)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %u %p %p %f %p %p %p", DetourAddress(&hk_Collision),
                             "hk_Collision", arg1, arg2, arg3, static_cast<void*>(probeEnd),
                             static_cast<double>(probeRadius), arg6, arg7, static_cast<void*>(hitFraction));
    }
    const std::uint32_t index = Rig.CollisionCallCount;
    const float radius = probeRadius * kProbeRadiusFactor;
    if (index == kSolveCall) Rig.Witness.ProbeRadius = probeRadius;
    if (index == kSolveCall && !Rig.PassThrough) Rig.CameraSnapshot.Update();
    if (Rig.PassThrough) {
        // The host probes and retracts its own camera, as it would alone.
        Rig.CollisionCallCount = index + 1;
        return orig_Collision(arg1, arg2, arg3, probeEnd, probeRadius, arg6, arg7, hitFraction);
    }
    if (index == kSolveCall) {
        SolveCameraOffset();
        const bool hit = orig_Collision(arg1, arg2, arg3, probeEnd, radius, arg6, arg7, hitFraction);
        WitnessHostProbe(hit, hitFraction != nullptr ? *hitFraction : 1.0f);
    } else if (index == kCameraProbeCall) {
        const FVector3& o = Rig.CurrentOffset;
        probeEnd->x = probeEnd->x + o.x * kProbePushFactor;
        probeEnd->y = probeEnd->y + o.y * kProbePushFactor;
        probeEnd->z = probeEnd->z + o.z * kProbePushFactor;
        Rig.CollisionHit = orig_Collision(arg1, arg2, arg3, probeEnd, radius, arg6, arg7, hitFraction);
        WitnessHostProbe(Rig.CollisionHit, hitFraction != nullptr ? *hitFraction : 1.0f);
        // A hit fraction that is not a number leaves the retraction where it is.
        if (Rig.CollisionHit && std::isfinite(*hitFraction)) {
            Rig.CollisionBlend = InterpTo(Rig.CollisionBlend, *hitFraction, ReadSetting(Settings.RetractSpeed),
                                          static_cast<double>(Rig.DeltaTime), kInterpTolerance);
        }
    }
    Rig.CollisionCallCount = index + 1;
    return false;
}
