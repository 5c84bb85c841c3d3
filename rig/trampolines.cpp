#include "rig/detours.h"

// Null until the installer creates each hook; a detour is enabled only after
// its trampoline is in place.
CameraTickFn orig_CameraTick = nullptr;
TargetPositionFn orig_TargetPosition = nullptr;
LockonStateFn orig_LockonState = nullptr;
PivotInterpFn orig_PivotInterp = nullptr;
CameraAnimFn orig_CameraAnim = nullptr;
CameraZoomFn orig_CameraZoom = nullptr;
CollisionFn orig_Collision = nullptr;
PalanquinFn orig_Palanquin = nullptr;
