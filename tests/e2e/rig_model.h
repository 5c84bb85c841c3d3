// An independent statement of what the plug-in does to the simulated host's
// frames, written from the behaviour's description and the host's frame
// protocol, for checking traces frame by frame.
#pragma once

#include "simhost/host_functions.h"

struct ModelVec {
    float x = 0, y = 0, z = 0;
};

// A key binding: a virtual-key code with the modifiers it needs, or gamepad
// button bits; neither: unbound.
struct ModelBinding {
    int Key = 0;
    bool Ctrl = false, Shift = false, Alt = false;
    unsigned Pad = 0;
};

struct ModelSettings {
    ModelVec Offset{0.8f, -0.2f, 0.1f};
    ModelVec OffsetLockon{0.8f, 0.0f, 0.2f};
    float InterpolationSpeed = 0.0f;
    float TrackingSpeedMultiplier = 1.0f;
    float TrackingSpeedMultiplierLockon = 1.0f;
    float NearTargetOffsetAdjust = 1.0f;
    float ZoomOffsetMultiplier = 0.667f;
    float DynamicYOffset = 0.0f;
    float RetractSpeed = 0.0f;
    float SpringbackSpeed = 30.0f;
    bool Mirror = false;
    bool Enabled = true;
    float TransitionTime = 0.4f;
    ModelBinding ToggleKey, SwapShoulderKey;
};

// What one frame's trace line should hold.
struct ModelFrame {
    bool Live = true;  // the rig wrote the camera (w = 1)
    ModelVec Out;
    ModelVec Target, Late;
    bool HasLate = false;
    ModelVec Track;
    unsigned CollisionsReached = 0;
    ModelVec Probe[2];
    float ProbeRadius[2] = {0, 0};
};

class RigModel {
public:
    explicit RigModel(const ModelSettings& settings) : S(settings) {}
    ModelFrame Step(const HostFrameInput& in);
    ModelVec Offset() const { return CurrentOffset; }

private:
    void Solve(const ModelVec& pivot, float yaw, float distance);

    ModelSettings S;
    float Dt = 0;
    bool LockonFlag = false;  // the camera object's flag as the last frame left it
    bool LockonActive = false, HasTarget = false;
    bool Zoom = false, Anim = false, Deathblow = false, Palanquin = false;
    float ZoomBlend = 0, AnimBlend = 0, DeathBlend = 0, PalBlend = 0, CollBlend = 1, PivotScale = 1, DynY = 0;
    ModelVec CurrentOffset, Smoothed, TransitionStart;
    float NearTarget = 0, TransitionDuration = 0.5f, TransitionElapsed = 0;
    bool PrevLockon = false;
    ModelVec RawTarget;

    // The switches: where each points, and how far its linear walk has come.
    void Controls(const HostFrameInput& in, bool advance);
    bool MirrorOn = false, EnabledOn = true;
    float MirrorWalk = 0, EnabledWalk = 1;
    float MirrorWeight = 0, EnabledWeight = 1;
    bool ToggleHeld = false, SwapHeld = false;
    bool Started = false;
};

// A config with every camera key away from its default, as the file and as
// the model's settings.
inline constexpr const char* kTunedIni =
    "[common]\noffset = 0.5, 0.25, -0.3\noffset-lockon = (0.6 0.1 0.3)\ninterpolation-speed = 8\n"
    "tracking-speed-multiplier = 0.5\ntracking-speed-multiplier-lockon = 0.25\n"
    "[lock-on]\nnear-target-offset-adjust = 0.5\ndynamic-y-offset = 1.0\n"
    "[animation]\nzoom-offset-multiplier = 0.5\n[collision]\nretract-speed = 10\nspringback-speed = 5\n";
ModelSettings TunedSettings();

// Vanilla: the host's own result for a frame (no plug-in).
ModelFrame VanillaFrame(const HostFrameInput& in);
