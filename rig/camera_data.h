// The rig's snapshot of the host camera object.
#pragma once

#include "rig/host_interface.h"
#include "rig/vector_types.h"

struct FCameraData {
    FVector4 CameraPosition;
    float CameraPitch = 0.0f;
    float CameraYaw = 0.0f;
    float CameraDistance = 0.0f;
    FVector4 PivotPosition;
    FHostCamera* SourceCamera = nullptr;  // camera of the last refresh

    // Copies the fields the rig uses from the frame's camera object
    // (FRigState::CameraObject); without one it logs and keeps its values.
    // A camera whose position, pivot, yaw or distance is not a finite number
    // is not copied: the snapshot keeps its values and the frame passes
    // through (FRigState::PassThrough).
    void Update();
};
