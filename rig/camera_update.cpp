// The host's per-frame camera tick: frames every rig frame and writes the moved
// camera back once the host's own update is done.
#include <cmath>
#include <utility>

#include "controls/controls_frame.h"
#include "rig/camera_settings.h"
#include "rig/detours.h"
#include "rig/first_call.h"
#include "rig/rig_math.h"
#include "rig/rig_state.h"
#include "recorder/recorder.h"
#include "log/log.h"

namespace {

constexpr double kPalanquinFadeSpeed = 2.0;

// The chords the key poll found held in this frame, but the record key's.
void WitnessHeldChords() {
    const FKeyChord chords[] = {ReadSetting(Settings.ToggleKey), ReadSetting(Settings.SwapShoulderKey),
                                ReadSetting(Settings.NextPresetKey)};
    const int actions[] = {kToggleAction, kSwapShoulderAction, kNextPresetAction};
    for (int i = 0; i < 3; ++i)
        if (Controls.Watch.Down[actions[i]]) Rig.Witness.HeldChords[i] = chords[i].Code;
}

void BeginFrame(FHostCamera* camera, float deltaTime) {
    Rig.LockonActive = camera->LockonFlag != 0;
    // A time step that is not a number keeps the last good one for calls
    // between frames, and the frame passes through.
    Rig.PassThrough = !std::isfinite(deltaTime);
    if (!Rig.PassThrough) Rig.DeltaTime = deltaTime;
    RunControlsFrame(Rig.DeltaTime, !Rig.PassThrough);
    Rig.CameraObject = camera;
    Rig.CollisionHit = false;
    Rig.CollisionCallCount = 0;
    Rig.TargetAdjusted = false;
    Rig.TargetAdjust = {};
    Rig.TargetCallCount = 0;
    if (RecorderOn()) {
        Rig.Witness = {};
        Rig.Witness.DeltaTime = deltaTime;
        WitnessHeldChords();
    }
}

// The frame as the host's tick left the camera, before the rig moves it.
void WitnessHostCamera(const FHostCamera& camera) {
    FRecordedFrame& w = Rig.Witness;
    w.Position = {camera.Position.x, camera.Position.y, camera.Position.z};
    w.Pivot = {camera.Pivot.x, camera.Pivot.y, camera.Pivot.z};
    w.Pitch = camera.Pitch;
    w.Yaw = camera.Yaw;
    w.Distance = camera.Distance;
    w.Target = Rig.RawTargetPosition;
    w.CollisionCalls = Rig.CollisionCallCount;
    const std::pair<bool, std::uint32_t> flags[] = {
        {camera.LockonFlag != 0, RECORDED_LOCKON}, {Rig.HasLockonTarget, RECORDED_TARGET},
        {Rig.ZoomActive, RECORDED_ZOOM},          {Rig.AnimationActive, RECORDED_ANIM},
        {Rig.DeathblowActive, RECORDED_DEATHBLOW}, {Rig.PalanquinActive, RECORDED_PALANQUIN},
        {Rig.TargetCallCount >= 2, RECORDED_LATE_TARGET},
    };
    for (const auto& [on, flag] : flags)
        if (on) w.Flags |= flag;
}

void RecordWitness(const FHostCamera& camera) {
    Rig.Witness.Camera = camera.Position;
    RecordFrame(Rig.Witness);
}

// g < 1 draws the camera toward the pivot; h > 0 fades the rig's effect out.
void WriteBlendedPosition(FHostCamera& camera) {
    const float g = Clamp01(Rig.CollisionBlend);
    const float h = Clamp01(Rig.PalanquinBlend);
    const FVector4 p = camera.Position;
    const FVector3& o = Rig.CurrentOffset;
    const FVector4& pivot = Rig.CameraSnapshot.PivotPosition;
    auto blend = [g, h](float p, float o, float pivot) {
        return ((p + o) * g + (1.0f - g) * pivot) * (1.0f - h) + p * h;
    };
    camera.Position = {blend(p.x, o.x, pivot.x), blend(p.y, o.y, pivot.y), blend(p.z, o.z, pivot.z), 1.0f};
}

void ClearModeFlags() {
    Rig.DeathblowActive = false;
    Rig.AnimationActive = false;
    Rig.ZoomActive = false;
    Rig.PalanquinActive = false;
}

void EndFrame(FHostCamera* camera) {
    const bool recording = RecorderOn();
    if (recording) WitnessHostCamera(*camera);
    if (!Rig.PassThrough) Rig.CameraSnapshot.Update();
    if (Rig.PassThrough) {
        // The camera keeps what the host wrote; nothing advances.
        if (recording) RecordWitness(*camera);
        ClearModeFlags();
        Rig.PassThrough = false;
        return;
    }
    const double dt = static_cast<double>(Rig.DeltaTime);
    Rig.PalanquinBlend =
        InterpTo(Rig.PalanquinBlend, Rig.PalanquinActive ? 1.0f : 0.0f, kPalanquinFadeSpeed, dt, kInterpTolerance);
    WriteBlendedPosition(*camera);
    if (!Rig.CollisionHit) {
        Rig.CollisionBlend =
            InterpTo(Rig.CollisionBlend, 1.0f, ReadSetting(Settings.SpringbackSpeed), dt, kInterpTolerance);
    }
    if (recording) RecordWitness(*camera);
    ClearModeFlags();
}

}  // namespace

HOSTCALL void hk_CameraUpdate(FHostCamera* camera, float deltaTime, void* arg3, void* arg4) {
    if (FirstCall(Rig.FirstCallSeen.CameraUpdate)) {
        FLogger::Get().Print("First hook call: %p %s, arguments: %p %f %p %p", DetourAddress(&hk_CameraUpdate),
                             "hk_CameraUpdate", static_cast<void*>(camera), static_cast<double>(deltaTime), arg3,
                             arg4);
    }
    BeginFrame(camera, deltaTime);
    orig_CameraTick(camera, deltaTime, arg3, arg4);
    EndFrame(camera);
}
