// A minimal host for the rig's detours: its camera tick calls the detoured
// functions in the host's frame order, and its own function bodies record what
// reached them. Installed through the orig_ trampolines, as the installer would.
#pragma once

#include <cstdint>
#include <vector>

#include "rig/host_interface.h"
#include "rig/vector_types.h"

// What the host's tick does in one frame.
struct FFrame {
    float Dt = 0.1f;
    FVector4 Position = {0.0f, 1.5f, -4.5f, 0.0f};
    FVector4 Pivot = {0.0f, 1.5f, 0.0f, 1.0f};
    float Pitch = 0.0f;
    float Yaw = 0.0f;
    float Distance = 4.5f;
    std::uint8_t Lockon = 0;  // written to LockonFlag as the tick's last step
    bool Target = false;      // lock-on object has a CurrentTarget
    FVector4 TargetPosition = {0.0f, 0.0f, 0.0f, 1.0f};
    bool Zoom = false;
    std::uint8_t Anim = 0;
    std::uint8_t Deathblow = 0;
    bool Palanquin = false;
    int Collisions = 3;
    bool Hit = false;  // the host's Collision body reports a hit ...
    float Fraction = 1.0f;  // ... and writes this hit fraction
    float Radius = 0.2f;
    FVector4 TrackingSpeeds = {4.0f, 6.0f, 4.0f, 0.0f};
    bool LateTarget = false;  // one more TargetPosition call after the collisions
};

// One call that reached the host's own Collision body.
struct FCollisionCall {
    std::uint32_t Index;
    FVector4 ProbeEnd;
    float Radius;
    FVector3 OffsetAtEntry;  // the rig's CurrentOffset when the host ran
};

struct FFakeHost {
    FHostCamera Camera{};
    FHostLockon Lockon{};
    FFrame Frame;

    // Stable addresses for the pointers the tick hands to the detours.
    FVector4 TargetVector;
    FVector4 ProbeEnd;
    FVector4 TrackingSpeeds;
    float HitFraction = 0.0f;
    std::uint8_t AnimFlag = 0;
    std::uint8_t DeathblowFlag = 0;

    // What the tick saw.
    std::vector<FVector4> TargetsSeen;          // vectors TargetPosition handed back
    std::vector<bool> CollisionResults;         // what each Collision call returned
    std::vector<FVector4> ProbeEndsAfter;       // the probe end after each call
    float CollisionBlendAfterCollisions = 0.0f;
    std::vector<HostResult> Results;            // results of the passed-on calls

    // What reached the host's own bodies.
    std::vector<FCollisionCall> CollisionCalls;
    std::vector<FVector4> TrackingSpeedsReceived;
    int TickCalls = 0;
};

extern FFakeHost Host;

// Fake pointers for the arguments the rig only passes on.
void* FakePointer(std::uintptr_t n);
// Each passed-on host function returns this, so a test can see it come back.
inline HostResult HostResultOf(std::uintptr_t n) { return FakePointer(0x7000 + n); }

// Fresh host state and every orig_ pointing at the host's bodies.
void InstallFakeHost();

// One frame: the host calls CameraTick (the rig's detour) on camera. The
// records of what the tick and the host's bodies saw are this frame's.
void RunFrame(const FFrame& frame, FHostCamera* camera = &Host.Camera);
