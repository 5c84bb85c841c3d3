// The eight detours and the trampolines through which they reach the host's own
// functions. The installer fills each orig_ before it enables its detour.
#pragma once

#include "rig/host_interface.h"

// hk_CameraUpdate resets the frame's state before this call and moves the camera after it, so the
// position the host leaves here is the input of the blend.
extern CameraTickFn orig_CameraTick;
extern TargetPositionFn orig_TargetPosition;
extern LockonStateFn orig_LockonState;
extern PivotInterpFn orig_PivotInterp;
extern CameraAnimFn orig_CameraAnim;
extern CameraZoomFn orig_CameraZoom;
// Outside pass-through frames this runs only for the first and third probes of a frame, with the
// radius enlarged by half.
extern CollisionFn orig_Collision;
extern PalanquinFn orig_Palanquin;

HOSTCALL void hk_CameraUpdate(FHostCamera* camera, float deltaTime, void* arg3, void* arg4);
HOSTCALL FVector4* hk_TargetPos(void* arg1, void* arg2);
HOSTCALL HostResult hk_LockonState(FHostLockon* lockon, float arg2, void* arg3, void* arg4);
HOSTCALL HostResult hk_PivotInterp(void* arg1, void* arg2, void* arg3, void* arg4, void* arg5,
                                   FVector4* trackingSpeeds);
// Both flag pointers are read after the host's function returns, so they must stay valid across
// that call.
HOSTCALL HostResult hk_CamAnim(std::uint8_t* animationFlag, void* arg2, std::uint8_t* deathblowFlag, void* arg4,
                               void* arg5, void* arg6, void* arg7);
HOSTCALL HostResult hk_CamZoom(void* arg1, void* arg2);
HOSTCALL bool hk_Collision(void* arg1, std::uint32_t arg2, void* arg3, FVector4* probeEnd, float probeRadius,
                           void* arg6, void* arg7, float* hitFraction);
HOSTCALL HostResult hk_Palanquin(void* arg1, void* arg2);
