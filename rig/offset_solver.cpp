#include "rig/offset_solver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "rig/camera_settings.h"
#include "rig/rig_math.h"
#include "rig/rig_state.h"
#include "log/log.h"

namespace {

// 1 - 0.8 as computed in single precision, one ulp below the float nearest 0.2,
// so that the distance scale is exactly 1 at the default distance of 4.5.
constexpr float kDistanceScaleAddend = std::bit_cast<float>(std::uint32_t{0x3E4CCCCC});
constexpr float kReferenceDistance = 4.5f;
constexpr float kDistanceScaleSlope = 0.8f;

constexpr float kTargetSnapDistance = 0.0001f;
constexpr float kHeightFalloff = 0.2f;
constexpr float kShortestTargetDirection = 0.001f;
constexpr double kDynamicYDecaySpeed = 1.0;
constexpr float kLimiterSnapDistance = 0.0001f;

// Seconds, since TransitionElapsed sums DeltaTime against them: the offset settles faster on
// entering lock-on than on leaving it.
constexpr float kLockonBeginDuration = 0.3f;
constexpr float kLockonEndDuration = 1.0f;

constexpr FVector3 kUpAxis = {0.0f, 1.0f, 0.0f};

float Length(const FVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float Signal(bool active) { return active ? 1.0f : 0.0f; }

float Approach(float current, float target, double speed) {
    return InterpTo(current, target, speed, static_cast<double>(Rig.DeltaTime), kInterpTolerance);
}

// Logs only when the signal differs from the last solve, so a held mode does not write a line
// every frame. The format must take exactly one string.
void NoteModeChange(bool signal, bool& seen, const char* format) {
    if (signal != seen) {
        FLogger::Get().Debug(format, signal ? "yes" : "no");
    }
    seen = signal;
}

void NoteModes() {
    NoteModeChange(Rig.ZoomActive, Rig.PrevZoomActive, "camera zoom: %s");
    NoteModeChange(Rig.AnimationActive, Rig.PrevAnimationActive, "camera animation: %s");
    NoteModeChange(Rig.DeathblowActive, Rig.PrevDeathblowActive, "finisher deathblow: %s");
    if (Rig.PalanquinActive) {
        FLogger::Get().Debug("palanquin active, blend %f", static_cast<double>(Rig.PalanquinBlend));
    }
}

void UpdateModeBlends() {
    // The speed depends on the direction, so a mode can enter and leave at different rates. With a
    // step of 0.02 s a starting zoom closes 6% of its gap per frame, and an ending deathblow only
    // 1%.
    Rig.ZoomBlend = Approach(Rig.ZoomBlend, Signal(Rig.ZoomActive), Rig.ZoomActive ? 3.0 : 2.0);
    Rig.AnimationBlend = Approach(Rig.AnimationBlend, Signal(Rig.AnimationActive), Rig.AnimationActive ? 1.5 : 2.0);
    Rig.DeathblowBlend = Approach(Rig.DeathblowBlend, Signal(Rig.DeathblowActive), Rig.DeathblowActive ? 2.0 : 0.5);
}

// A zoom (or camera animation) shrinks the offset toward ZoomOffsetMultiplier of
// its size; a deathblow (or camera animation) fades it out entirely.
float ModeScale() {
    const float kz = Clamp01(std::max(Rig.AnimationBlend, Rig.ZoomBlend));
    const float zoomScale = Lerp(1.0f, ReadSetting(Settings.ZoomOffsetMultiplier), kz);
    const float kf = Clamp01(std::max(Rig.AnimationBlend, Rig.DeathblowBlend));
    const float fadeScale = Lerp(1.0f, 0.0f, kf);
    // The stronger reduction applies alone; the two are not multiplied. A full zoom at 0.667 with
    // a deathblow blend of 0.5 gives min(0.667, 0.5) = 0.5.
    return std::min(zoomScale, fadeScale);
}

void NoteLockonChange() {
    if (Rig.LockonActive != Rig.PrevLockonActive || Rig.HasLockonTarget != Rig.PrevHasLockonTarget ||
        Rig.LockonTarget != Rig.PrevLockonTarget) {
        FLogger::Get().Debug("lock-on: %s, target %p", Rig.LockonActive ? "yes" : "no", Rig.LockonTarget);
    }
    // PrevLockonActive is left alone here, because StartTransitionOnLockonChange still has to
    // compare against it.
    Rig.PrevHasLockonTarget = Rig.HasLockonTarget;
    Rig.PrevLockonTarget = Rig.LockonTarget;
}

// Returns true when this solve sees a change of LockonActive.
bool StartTransitionOnLockonChange() {
    if (Rig.LockonActive == Rig.PrevLockonActive) {
        return false;
    }
    Rig.TransitionDuration = Rig.LockonActive ? kLockonBeginDuration : kLockonEndDuration;
    // Easing starts from wherever the offset is now, so a lock-on change in the middle of a
    // transition causes no jump.
    Rig.TransitionStartOffset = Rig.CurrentOffset;
    Rig.TransitionElapsed = 0.0f;
    return true;
}

FVector3 Scaled(float k, const FVector3& v) { return {k * v.x, k * v.y, k * v.z}; }

// The sideways part of an offset on the shoulder side in effect: it passes
// through the middle while a mirror change eases in.
float Sideways(float x) { return Rig.MirrorBlend == 0.0f ? x : x * (1.0f - 2.0f * Rig.MirrorBlend); }

FVector3 ShoulderOffset(float t, const FMatrix4& yawFrame) {
    if (ReadSetting(Settings.DynamicYOffset) > 0.0f) {
        Rig.DynamicYBlend = Approach(Rig.DynamicYBlend, 0.0f, kDynamicYDecaySpeed);
    }
    FVector3 offset = ReadSetting(Settings.Offset);
    offset.x = Sideways(offset.x);
    return Scaled(t, TransformPoint(yawFrame, offset));
}

void SmoothTarget(bool lockonBegins) {
    FVector3& s = Rig.SmoothedTargetPosition;
    const FVector3 r = Rig.RawTargetPosition;
    const float trackingSpeed = ReadSetting(Settings.TargetTrackingSpeed);
    // A new lock-on takes the target at once; otherwise the smoothed point would glide over from
    // the previous target.
    if (lockonBegins || trackingSpeed <= 0.0f) {
        s = r;
        return;
    }
    const FVector3 d = {r.x - s.x, r.y - s.y, r.z - s.z};
    if (Length(d) <= kTargetSnapDistance) {
        s = r;
        return;
    }
    // At speed 25 a step of 0.016 s covers 0.4 of the gap, and from 0.04 s on the clamp lands on
    // the target without overshooting.
    const float k = Clamp01(trackingSpeed * Rig.DeltaTime);
    s = {s.x + k * d.x, s.y + k * d.y, s.z + k * d.z};
}

FVector3 LockonOffset(float t, const FMatrix4& yawFrame, bool lockonBegins) {
    SmoothTarget(lockonBegins);
    const FVector3 s = Rig.SmoothedTargetPosition;
    const FVector4& p = Rig.CameraSnapshot.PivotPosition;
    const float dx = s.x - p.x;
    const float dy = s.y - p.y;
    const float dz = s.z - p.z;
    const float h = std::sqrt(dx * dx + dz * dz);

    const float dynamicYOffset = ReadSetting(Settings.DynamicYOffset);
    if (dynamicYOffset > 0.0f) {
        const float k = Clamp01(
            SmoothStep(ReadSetting(Settings.DynamicYRangeMin), ReadSetting(Settings.DynamicYRangeMax), dy));
        const float falloff = 1.0f / (1.0f + kHeightFalloff * (h * h));
        // Taken at once, no smoothing.
        Rig.DynamicYBlend = falloff * Lerp(0.0f, dynamicYOffset, k);
    }
    const float g = Rig.DynamicYBlend;

    // The facing frame is level, so the direction's length is h. Its forward axis
    // carries no offset of its own.
    FVector3 side;
    FVector3 up;
    if (h > kShortestTargetDirection) {
        const FVector3 forward = {dx / h, 0.0f, dz / h};
        up = kUpAxis;
        side = {forward.z, 0.0f, -forward.x};
    }
    FVector3 offsetLockon = ReadSetting(Settings.OffsetLockon);
    offsetLockon.x = Sideways(offsetLockon.x);
    const float lift = g + offsetLockon.y;
    const FVector3 a = Scaled(t, {offsetLockon.x * side.x + lift * up.x, offsetLockon.x * side.y + lift * up.y,
                                  offsetLockon.x * side.z + lift * up.z});

    const float n = std::sqrt(a.x * a.x + a.z * a.z);
    const float q = (h == 0.0f || n == 0.0f) ? 0.0f : h / n;
    Rig.NearTargetFactor = Clamp01(1.0f - q);

    // The forward part follows the camera's yaw and gives way as the raise grows.
    const FVector3 b = Scaled(t * Clamp01(1.0f - g), TransformPoint(yawFrame, {0.0f, 0.0f, offsetLockon.z}));
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

FVector3 EasedOffset(const FVector3& v, float scale) {
    Rig.TransitionElapsed = Rig.TransitionElapsed + Rig.DeltaTime;
    const float r = (Rig.TransitionElapsed == 0.0f || Rig.TransitionDuration == 0.0f)
                        ? 0.0f
                        : Rig.TransitionElapsed / Rig.TransitionDuration;
    // The ease is quick at first: halfway through the duration e is already 0.875. Past the end r
    // is clamped, so the offset follows v directly.
    const float e = Clamp01(EaseOutCubic(Clamp01(r)));
    const FVector3& start = Rig.TransitionStartOffset;
    return {Lerp(start.x, v.x, e) * scale, Lerp(start.y, v.y, e) * scale, Lerp(start.z, v.z, e) * scale};
}

// The step grows with the square of the gap: large gaps close fast, small ones slowly.
void LimitRate(const FVector3& desired) {
    const float speed = ReadSetting(Settings.InterpolationSpeed);
    if (speed <= 0.0f) {
        Rig.CurrentOffset = desired;
        return;
    }
    FVector3& current = Rig.CurrentOffset;
    const FVector3 d = {desired.x - current.x, desired.y - current.y, desired.z - current.z};
    const float n = Length(d);
    if (n <= kLimiterSnapDistance) {
        current = desired;
        return;
    }
    // For a time step of 0.02 s and speed 5, a gap of 2 moves by 0.4 but a gap of 0.5 by only
    // 0.025. The cap at n prevents overshoot.
    const float step = std::min(n, std::max(0.0f, n * n * Rig.DeltaTime * speed));
    current = {current.x + d.x / n * step, current.y + d.y / n * step, current.z + d.z / n * step};
}

}  // namespace

void SolveCameraOffset() {
    NoteModes();
    UpdateModeBlends();
    // Switched off, the offset eases out with everything that follows from it:
    // the target shift, the probe push, the offset part of the retraction.
    float scale = ModeScale();
    if (Rig.EnabledBlend != 1.0f) scale *= Rig.EnabledBlend;
    NoteLockonChange();
    const bool lockonChanged = StartTransitionOnLockonChange();

    const FCameraData& snapshot = Rig.CameraSnapshot;
    const float t = snapshot.CameraDistance / kReferenceDistance * kDistanceScaleSlope + kDistanceScaleAddend;
    FMatrix4 yawFrame;
    RotateAboutAxis(yawFrame, kIdentityMatrix, snapshot.CameraYaw, kUpAxis);

    const FVector3 v = Rig.LockonActive ? LockonOffset(t, yawFrame, lockonChanged) : ShoulderOffset(t, yawFrame);
    LimitRate(EasedOffset(v, scale));
    Rig.PrevLockonActive = Rig.LockonActive;
}
