// One frame as the plug-in saw it and what it made of it: everything the
// simulated game's scenario needs to play the frame again, and the camera the
// rig wrote.
#pragma once

#include <cstdint>

#include "rig/vector_types.h"

enum ERecordedFlag : std::uint32_t {
    RECORDED_LOCKON = 1u << 0,      // the lock-on flag the host's tick wrote
    RECORDED_TARGET = 1u << 1,      // the lock-on object had a target
    RECORDED_ZOOM = 1u << 2,
    RECORDED_ANIM = 1u << 3,
    RECORDED_DEATHBLOW = 1u << 4,
    RECORDED_PALANQUIN = 1u << 5,
    RECORDED_HIT = 1u << 6,         // the host's collision probe reported a hit
    RECORDED_LATE_TARGET = 1u << 7, // a second TargetPosition call in the frame
    RECORDED_TRACK = 1u << 8,       // the tracking speeds were seen (the pivot detour is in)
};

// Only 32-bit fields, so that the ring can move a frame as whole words.
struct FRecordedFrame {
    float DeltaTime = 0.0f;
    FVector3 Position;  // the camera as the host's tick wrote it
    FVector3 Pivot;
    float Pitch = 0.0f, Yaw = 0.0f, Distance = 0.0f;
    FVector3 Target;  // what the host's TargetPosition returned
    float HitFraction = 1.0f;
    float ProbeRadius = 0.0f;  // the host's own radius, before the rig widened it
    FVector3 TrackingSpeeds;   // as the host passed them, before the rig scaled them
    std::uint32_t CollisionCalls = 0;
    std::uint32_t Flags = 0;
    // The bound key chords that were held down (their codes; 0: none), so a
    // replay presses the same keys. The record key's own chord is left out.
    std::uint32_t HeldChords[3] = {};
    FVector4 Camera;  // the Position the rig wrote back
};

static_assert(sizeof(FRecordedFrame) % sizeof(std::uint32_t) == 0);
