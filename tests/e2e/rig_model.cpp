/*
 * Predicts, frame by frame, what a trace line should hold for a given config, so the checks need
 * no recorded reference. Step drives a frame: it updates the switches, scales tracking and shifts
 * the target from the state earlier frames left, lets the first collision call run Solve for a new
 * offset, then blends that offset into the camera. Blends, offsets and held keys carry over
 * between frames, so one model must be fed a run's frames in order from the first. VanillaFrame
 * keeps no state and answers for any single frame.
 */
#include "tests/e2e/rig_model.h"

#include <algorithm>
#include <cmath>

namespace {

// A NaN passes through both comparisons unchanged, which is what lets Smooth detect it afterwards.
float Clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
float Lerp(float a, float b, float t) { return a * (1 - t) + b * t; }

// Closes the fraction speed * dt of the remaining gap, capped at the whole gap so it can't
// overshoot. From 0 to 1 at speed 2 and dt 0.1 it gives 0.2, then 0.36. A speed of zero means no
// easing: the target is taken at once.
float Approach(float current, float target, double speed, double dt) {
    if (speed <= 0.00001) return target;
    const float diff = target - current;
    if (std::fabs(static_cast<double>(diff)) <= 0.0001) return target;
    const double alpha = std::min(std::max(speed * dt, 0.0), 1.0);
    return current + static_cast<float>(alpha * diff);
}

// Smoothstep between two edges: for edges 0 and 3, x = 1.5 gives 0.5. Equal edges with x on them
// make 0/0, which counts as 0.
float Smooth(float e0, float e1, float x) {
    const float h = Clamp01((x - e0) / (e1 - e0));
    return std::isnan(h) ? 0.0f : (3 - 2 * h) * h * h;
}

// One bit per virtual key, eight to a byte: key 0x11 is bit 1 of byte 2.
bool KeyDown(const HostFrameInput& in, int key) { return (in.KeysDown[key / 8] >> (key % 8)) & 1; }

bool Held(const HostFrameInput& in, const ModelBinding& b) {
    if (b.Pad != 0) return (in.PadButtons & b.Pad) == b.Pad;
    if (b.Key == 0) return false;
    // Modifiers must match exactly, so a binding without Ctrl does not count as held while Ctrl is
    // down.
    return KeyDown(in, b.Key) && KeyDown(in, 0x11) == b.Ctrl && KeyDown(in, 0x10) == b.Shift &&
           KeyDown(in, 0x12) == b.Alt;
}

// Walks a switch toward where it points at one whole way per transition time.
float Walk(float walk, bool on, float dt, float time) {
    // Written as a negated test so that a NaN time also switches at once.
    if (!(time > 0)) return on ? 1.0f : 0.0f;
    const float step = dt / time;
    if (!(step >= 0)) return walk;
    return on ? std::min(1.0f, walk + step) : std::max(0.0f, walk - step);
}

// Needs no clamp because Walk keeps its result within 0 to 1; a walk of 0.25 weighs about 0.156.
float Eased(float w) { return (3 - 2 * w) * w * w; }

}  // namespace

// A binding acts in the frame its chord goes down while the game has the
// focus; the file's switches hold for the whole run.
void RigModel::Controls(const HostFrameInput& in, bool advance) {
    const bool toggle = Held(in, S.ToggleKey), swap = Held(in, S.SwapShoulderKey);
    const bool togglePressed = toggle && !ToggleHeld, swapPressed = swap && !SwapHeld;
    // Recorded even without focus, so a chord that went down elsewhere and is still held when
    // focus returns is not taken as a new press.
    ToggleHeld = toggle;
    SwapHeld = swap;
    if (in.Focus) {
        if (togglePressed) EnabledOn = !EnabledOn;
        if (swapPressed) MirrorOn = !MirrorOn;
    }
    if (!advance) return;
    MirrorWalk = Walk(MirrorWalk, MirrorOn, Dt, S.TransitionTime);
    EnabledWalk = Walk(EnabledWalk, EnabledOn, Dt, S.TransitionTime);
    MirrorWeight = Eased(MirrorWalk);
    EnabledWeight = Eased(EnabledWalk);
}

// Runs at most once a frame, from the first collision call. Without one, these blends, the
// transition clock and the offset all stand still.
void RigModel::Solve(const ModelVec& P, float yaw, float distance) {
    ZoomBlend = Approach(ZoomBlend, Zoom ? 1.0f : 0.0f, Zoom ? 3.0 : 2.0, Dt);
    AnimBlend = Approach(AnimBlend, Anim ? 1.0f : 0.0f, Anim ? 1.5 : 2.0, Dt);
    DeathBlend = Approach(DeathBlend, Deathblow ? 1.0f : 0.0f, Deathblow ? 2.0 : 0.5, Dt);
    const float zoomScale = Lerp(1, S.ZoomOffsetMultiplier, Clamp01(std::max(AnimBlend, ZoomBlend)));
    const float fadeScale = 1 - Clamp01(std::max(AnimBlend, DeathBlend));
    // The stronger reduction wins instead of both multiplying. An animation feeds both scales, but
    // at full blend its fade takes the offset to 0 whatever the zoom multiplier says.
    const float scale = std::min(zoomScale, fadeScale) * EnabledWeight;
    // Runs from 1 to -1, so a shoulder swap passes through a centred camera at half weight. It is
    // applied to the sideways part only.
    const float mirror = 1 - 2 * MirrorWeight;

    const bool begins = LockonActive != PrevLockon;
    // A lock-on change restarts the ease from wherever the offset is now, so a change in
    // mid-transition does not jump. Until the first change, the header's 0.5 s duration eases the
    // offset in from zero.
    if (begins) {
        TransitionDuration = LockonActive ? 0.3f : 1.0f;
        TransitionStart = CurrentOffset;
        TransitionElapsed = 0;
    }
    // Grows the offset with camera distance: 1 at 4.5, about 1.267 at 6.
    const float t = distance / 4.5f * 0.8f + 0.19999999f;
    const float c = std::cos(yaw), s = std::sin(yaw);
    ModelVec V;
    if (!LockonActive) {
        if (S.DynamicYOffset > 0) DynY = Approach(DynY, 0, 1.0, Dt);
        const ModelVec o{S.Offset.x * mirror, S.Offset.y, S.Offset.z};
        V = {t * (o.x * c + o.z * s), t * o.y, t * (-o.x * s + o.z * c)};
    } else {
        // Starts on the new target instead of gliding over from the one of an earlier lock-on.
        if (begins) {
            Smoothed = RawTarget;
        } else {
            const ModelVec d{RawTarget.x - Smoothed.x, RawTarget.y - Smoothed.y, RawTarget.z - Smoothed.z};
            if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= 0.0001f) {
                Smoothed = RawTarget;
            } else {
                const float k = Clamp01(25.0f * Dt);
                Smoothed = {Smoothed.x + k * d.x, Smoothed.y + k * d.y, Smoothed.z + k * d.z};
            }
        }
        const float dx = Smoothed.x - P.x, dy = Smoothed.y - P.y, dz = Smoothed.z - P.z;
        const float h = std::sqrt(dx * dx + dz * dz);
        if (S.DynamicYOffset > 0) {
            const float k = Clamp01(Smooth(0.0f, 3.0f, dy));
            // Lifts the camera for a target above the pivot, less so the farther away it is: dy =
            // 3, h = 2 and a setting of 1 give 1 / 1.8, about 0.56.
            DynY = 1 / (1 + 0.2f * h * h) * Lerp(0, S.DynamicYOffset, k);
        }
        const float g = DynY;
        ModelVec side, up;
        // A target straight above or below has no sideways direction; both axes then stay zero,
        // which also avoids dividing by a tiny h.
        if (h > 0.001f) {
            side = {dz / h, 0, -dx / h};
            up = {0, 1, 0};
        }
        const ModelVec o{S.OffsetLockon.x * mirror, S.OffsetLockon.y, S.OffsetLockon.z};
        const ModelVec A{t * (o.x * side.x + (g + o.y) * up.x), t * (o.x * side.y + (g + o.y) * up.y),
                         t * (o.x * side.z + (g + o.y) * up.z)};
        const float N = std::sqrt(A.x * A.x + A.z * A.z);
        // Compares horizontal target distance with the sideways offset: h = 0.4 against N = 0.8
        // gives NearTarget 0.5, and any h beyond N gives 0. Step reads it in the next frame's
        // target shift.
        const float q = (h == 0 || N == 0) ? 0.0f : h / N;
        NearTarget = Clamp01(1 - q);
        const float f = t * Clamp01(1 - g);
        V = {A.x + f * o.z * s, A.y, A.z + f * o.z * c};
    }
    TransitionElapsed += Dt;
    const float r = (TransitionElapsed == 0 || TransitionDuration == 0) ? 0.0f : TransitionElapsed / TransitionDuration;
    const float u = 1 - Clamp01(r);
    // Cubic ease-out: halfway through the time, e is already 0.875.
    const float e = Clamp01(1 - u * u * u);
    const ModelVec desired{Lerp(TransitionStart.x, V.x, e) * scale, Lerp(TransitionStart.y, V.y, e) * scale,
                           Lerp(TransitionStart.z, V.z, e) * scale};
    if (S.InterpolationSpeed > 0) {
        const ModelVec d{desired.x - CurrentOffset.x, desired.y - CurrentOffset.y, desired.z - CurrentOffset.z};
        const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (n > 0.0001f) {
            // The step grows with the square of the gap, so large gaps close fast and small ones
            // slowly: n = 0.5, Dt = 0.1 and speed 8 move 0.2. The cap at n prevents overshoot.
            const float step = std::min(n, std::max(0.0f, n * n * Dt * S.InterpolationSpeed));
            CurrentOffset = {CurrentOffset.x + d.x / n * step, CurrentOffset.y + d.y / n * step,
                             CurrentOffset.z + d.z / n * step};
        } else {
            CurrentOffset = desired;
        }
    } else {
        CurrentOffset = desired;
    }
    PrevLockon = LockonActive;
}

namespace {

bool Finite(const ModelVec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// A frame with a time step or camera value that is not a finite number passes
// through from the moment the rig sees it: a bad time step at the start of the
// tick, a bad camera at the first collision call (or after the tick when there
// is none). From there on the host's calls go through unchanged, nothing is
// recorded and the camera keeps what the host wrote. A target or hit fraction
// that is not finite is only ignored.
ModelFrame RigModel::Step(const HostFrameInput& in) {
    ModelFrame out;
    bool pass = !std::isfinite(in.Dt);
    if (!pass) Dt = in.Dt;
    // The switches start at rest where the settings put them, so no transition plays in the first
    // frame.
    if (!Started) {
        Started = true;
        MirrorOn = S.Mirror;
        EnabledOn = S.Enabled;
        MirrorWalk = MirrorWeight = S.Mirror ? 1.0f : 0.0f;
        EnabledWalk = EnabledWeight = S.Enabled ? 1.0f : 0.0f;
    }
    Controls(in, !pass);
    // Takes the flag the previous frame left; this frame's value is stored only near the end, so
    // lock-on reaches Solve one frame late.
    LockonActive = LockonFlag;
    bool collisionHit = false;
    ModelVec pos{in.PosX, in.PosY, in.PosZ};
    const ModelVec pivot{in.PivotX, in.PivotY, in.PivotZ};
    const bool cameraFinite = Finite(pos) && Finite(pivot) && std::isfinite(in.Yaw) && std::isfinite(in.Distance);

    if (!pass) {
        HasTarget = in.Target;
        if (in.Zoom) Zoom = true;
        Anim = in.Anim;
        Deathblow = in.Deathblow;
    }

    const bool pivotHooked = S.TrackingSpeedMultiplier != 1.0f || S.TrackingSpeedMultiplierLockon != 1.0f;
    out.Track = {in.TrackX, in.TrackY, in.TrackZ};
    if (pivotHooked && !pass) {
        const float m = Lerp(1, HasTarget ? S.TrackingSpeedMultiplierLockon : S.TrackingSpeedMultiplier, EnabledWeight);
        const float b = Clamp01(std::min(AnimBlend, DeathBlend));
        // Only when animation and finisher blends overlap does the scale return toward 1: m = 0.5
        // with b = 0.5 aims at 0.75.
        PivotScale = Approach(PivotScale, (1 - b) * m + b, 2.0, Dt);
        out.Track.x *= PivotScale;
        out.Track.z *= PivotScale;
    }

    const ModelVec raw{in.TargetX, in.TargetY, in.TargetZ};
    const float u = 1 - NearTarget, k = S.NearTargetOffsetAdjust;
    // Fixed before Solve runs, so the target and the late target both shift by the previous
    // frame's offset.
    const ModelVec adjust{-(u * CurrentOffset.x) * k, 0, -(u * CurrentOffset.z) * k};
    auto shifted = [&] { return ModelVec{raw.x + adjust.x, raw.y, raw.z + adjust.z}; };
    out.Target = raw;
    if (!pass && Finite(raw)) {
        RawTarget = raw;
        out.Target = shifted();
    }

    if (in.Collisions > 0 && !pass && !cameraFinite) pass = true;
    for (std::uint32_t i = 0; i < in.Collisions; ++i) {
        if (pass) {
            // The host's own probes and retraction.
            if (i < 2) {
                out.Probe[i] = pos;
                out.ProbeRadius[i] = in.Radius;
            }
            out.CollisionsReached = i + 1;
            if (i == 2 && in.Hit)
                pos = {pivot.x + (pos.x - pivot.x) * in.Fraction, pivot.y + (pos.y - pivot.y) * in.Fraction,
                       pivot.z + (pos.z - pivot.z) * in.Fraction};
        } else if (i == 0) {
            // Of the host's calls only the first and third matter here, so five calls still count
            // as two reached.
            Solve(pivot, in.Yaw, in.Distance);
            out.Probe[0] = pos;
            out.ProbeRadius[0] = in.Radius * 1.5f;
            out.CollisionsReached = 1;
        } else if (i == 2) {
            out.Probe[1] = {pos.x + CurrentOffset.x * 1.067f, pos.y + CurrentOffset.y * 1.067f,
                            pos.z + CurrentOffset.z * 1.067f};
            out.ProbeRadius[1] = in.Radius * 1.5f;
            out.CollisionsReached = 2;
            collisionHit = in.Hit;
            if (in.Hit && std::isfinite(in.Fraction))
                CollBlend = Approach(CollBlend, in.Fraction, S.RetractSpeed, Dt);
        }
    }
    if (in.LateTarget) {
        out.Late = !pass && Finite(raw) ? shifted() : raw;
        out.HasLate = true;
    }
    if (in.Palanquin && !pass) Palanquin = true;
    LockonFlag = in.Lockon;

    if (!pass && !cameraFinite) pass = true;
    if (pass) {
        out.Live = false;
        out.Out = pos;
        Zoom = Anim = Deathblow = Palanquin = false;
        return out;
    }
    PalBlend = Approach(PalBlend, Palanquin ? 1.0f : 0.0f, 2.0, Dt);
    const float g = Clamp01(CollBlend), h = Clamp01(PalBlend);
    const ModelVec& O = CurrentOffset;
    // CollBlend places the shifted camera between pivot (0) and full reach (1); PalBlend then
    // fades the result to the host's own position.
    out.Out = {((pos.x + O.x) * g + (1 - g) * pivot.x) * (1 - h) + pos.x * h,
               ((pos.y + O.y) * g + (1 - g) * pivot.y) * (1 - h) + pos.y * h,
               ((pos.z + O.z) * g + (1 - g) * pivot.z) * (1 - h) + pos.z * h};
    // Comes after the output, so recovery from a wall first shows in the next frame.
    if (!collisionHit) CollBlend = Approach(CollBlend, 1.0f, S.SpringbackSpeed, Dt);
    Zoom = Anim = Deathblow = Palanquin = false;
    return out;
}

ModelFrame VanillaFrame(const HostFrameInput& in) {
    ModelFrame out;
    out.Live = false;
    ModelVec p{in.PosX, in.PosY, in.PosZ};
    const ModelVec v{in.PivotX, in.PivotY, in.PivotZ};
    out.Target = {in.TargetX, in.TargetY, in.TargetZ};
    out.Track = {in.TrackX, in.TrackY, in.TrackZ};
    for (std::uint32_t i = 0; i < in.Collisions; ++i) {
        if (i < 2) {
            out.Probe[i] = p;
            out.ProbeRadius[i] = in.Radius;
        }
        // The hit acts on the third call, after both probes were recorded at the unretracted
        // position.
        if (i == 2 && in.Hit)
            p = {v.x + (p.x - v.x) * in.Fraction, v.y + (p.y - v.y) * in.Fraction, v.z + (p.z - v.z) * in.Fraction};
    }
    out.CollisionsReached = in.Collisions;
    if (in.LateTarget) {
        out.Late = out.Target;
        out.HasLate = true;
    }
    out.Out = p;
    return out;
}

// Must agree with kTunedIni key by key; settings that text leaves out keep their defaults here
// too.
ModelSettings TunedSettings() {
    ModelSettings s;
    s.Offset = {0.5f, 0.25f, -0.3f};
    s.OffsetLockon = {0.6f, 0.1f, 0.3f};
    s.InterpolationSpeed = 8.0f;
    s.TrackingSpeedMultiplier = 0.5f;
    s.TrackingSpeedMultiplierLockon = 0.25f;
    s.NearTargetOffsetAdjust = 0.5f;
    s.ZoomOffsetMultiplier = 0.5f;
    s.DynamicYOffset = 1.0f;
    s.RetractSpeed = 10.0f;
    s.SpringbackSpeed = 5.0f;
    return s;
}
