// What the plug-in knows of the host game: the fields it touches in the camera
// and lock-on objects, and the eight functions it detours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"
#include "rig/vector_types.h"

// Host functions follow the Microsoft x64 calling convention.
#if defined(_WIN32)
#define HOSTCALL
#else
#define HOSTCALL CAMRIG_MS_ABI
#endif

struct FHostCamera {
    std::uint8_t Reserved0[0x40];
    FVector4 Position;  // w = 1 once the rig has written it
    std::uint8_t Reserved1[0xB0 - 0x50];
    FVector4 Pivot;
    std::uint8_t Reserved2[0x170 - 0xC0];
    float Pitch;
    float Yaw;  // radians about the vertical axis
    std::uint8_t Reserved3[0x214 - 0x178];
    float Distance;
    std::uint8_t Reserved4[0x2A0 - 0x218];
    std::uint8_t LockonFlag;
};

static_assert(offsetof(FHostCamera, Position) == 0x40);
static_assert(offsetof(FHostCamera, Pivot) == 0xB0);
static_assert(offsetof(FHostCamera, Pitch) == 0x170);
static_assert(offsetof(FHostCamera, Yaw) == 0x174);
static_assert(offsetof(FHostCamera, Distance) == 0x214);
static_assert(offsetof(FHostCamera, LockonFlag) == 0x2A0);

struct FHostLockon {
    std::uint8_t Reserved0[0x110];
    void* CurrentTarget;  // opaque; null when nothing is locked on
};

static_assert(offsetof(FHostLockon, CurrentTarget) == 0x110);

// Results the rig only passes on are carried as an opaque machine word.
using HostResult = void*;

using CameraTickFn = void(HOSTCALL*)(FHostCamera* camera, float deltaTime, void* arg3, void* arg4);
using TargetPositionFn = FVector4*(HOSTCALL*)(void* arg1, void* arg2);
using LockonStateFn = HostResult(HOSTCALL*)(FHostLockon* lockon, float arg2, void* arg3, void* arg4);
using PivotInterpFn = HostResult(HOSTCALL*)(void* arg1, void* arg2, void* arg3, void* arg4, void* arg5,
                                            FVector4* trackingSpeeds);
using CameraAnimFn = HostResult(HOSTCALL*)(std::uint8_t* animationFlag, void* arg2, std::uint8_t* deathblowFlag,
                                           void* arg4, void* arg5, void* arg6, void* arg7);
using CameraZoomFn = HostResult(HOSTCALL*)(void* arg1, void* arg2);
using CollisionFn = bool(HOSTCALL*)(void* arg1, std::uint32_t arg2, void* arg3, FVector4* probeEnd, float probeRadius,
                                    void* arg6, void* arg7, float* hitFraction);
using PalanquinFn = HostResult(HOSTCALL*)(void* arg1, void* arg2);
