// The camera rig's shared state. Only the host's camera thread touches it (every
// detour runs there), so the fields are plain.
#pragma once

#include <cstdint>

#include "rig/camera_data.h"
#include "rig/host_interface.h"
#include "rig/vector_types.h"
#include "recorder/recorded_frame.h"

// One per detour: set when its first-call line has been written.
struct FFirstCallSeen {
    bool CameraUpdate = false;
    bool TargetPos = false;
    bool LockonState = false;
    bool PivotInterp = false;
    bool CamAnim = false;
    bool CamZoom = false;
    bool Collision = false;
    bool Palanquin = false;
};

struct FRigState {
    // Frame inputs.
    float DeltaTime = 0.0f;
    FHostCamera* CameraObject = nullptr;
    bool LockonActive = false;  // LockonFlag as the previous frame left it
    FCameraData CameraSnapshot;

    // Signals recorded by the detours.
    bool ZoomActive = false;
    bool AnimationActive = false;
    bool DeathblowActive = false;
    bool PalanquinActive = false;
    void* LockonTarget = nullptr;  // opaque, never followed
    bool HasLockonTarget = false;
    FVector3 RawTargetPosition;
    std::uint32_t CollisionCallCount = 0;
    bool CollisionHit = false;
    bool TargetAdjusted = false;
    FVector3 TargetAdjust;
    std::uint32_t TargetCallCount = 0;
    // What the host showed the detours this frame, for the recorder: filled
    // only while it is on.
    FRecordedFrame Witness;
    // The frame brought a time step or camera value that is not a finite
    // number. From there to its end the detours hand every call to the host
    // unchanged and record nothing, so one bad frame cannot leave NaN in the
    // blends and offsets that every later frame builds on.
    bool PassThrough = false;

    // Blends, carried from frame to frame.
    float ZoomBlend = 0.0f;
    float AnimationBlend = 0.0f;
    float DeathblowBlend = 0.0f;
    float PalanquinBlend = 0.0f;
    float CollisionBlend = 1.0f;  // 1: fully out at the offset; 0: on the pivot
    float PivotSpeedScale = 1.0f;
    float DynamicYBlend = 0.0f;
    // The eased weights of the mirror and enabled switches (0..1), written by
    // the controls at the start of each frame.
    float MirrorBlend = 0.0f;   // 1: the sideways parts of the offsets change sign
    float EnabledBlend = 1.0f;  // 0: camrig's changes are out, the game's camera is back

    // Solver outputs and memory.
    FVector3 CurrentOffset;
    float NearTargetFactor = 0.0f;
    FVector3 SmoothedTargetPosition;
    FVector3 TransitionStartOffset;
    float TransitionDuration = 0.5f;  // eases the very first offset in
    float TransitionElapsed = 0.0f;
    bool PrevZoomActive = false;
    bool PrevAnimationActive = false;
    bool PrevDeathblowActive = false;
    bool PrevLockonActive = false;
    bool PrevHasLockonTarget = false;
    void* PrevLockonTarget = nullptr;

    FFirstCallSeen FirstCallSeen;
};

extern FRigState Rig;
