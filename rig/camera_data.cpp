/*
 * Refreshes the rig's copy of the host camera, reading the camera pointer from Rig and raising
 * Rig.PassThrough when the values cannot be used.
 */
#include "rig/camera_data.h"

#include <cmath>

#include "rig/rig_state.h"
#include "log/log.h"

void FCameraData::Update() {
    FHostCamera* const camera = Rig.CameraObject;
    if (camera == nullptr) {
        FLogger::Get().Print("FCameraData.Update: invalid argument!");
        return;
    }
    const FVector4& p = camera->Position;
    const FVector4& v = camera->Pivot;
    // Tested before anything is assigned, so a rejected frame cannot leave the snapshot half old
    // and half new.
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(v.x) &&
          std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(camera->Yaw) &&
          std::isfinite(camera->Distance))) {
        Rig.PassThrough = true;
        return;
    }
    // Logs only when the address differs from the last accepted camera, not on every refresh.
    if (camera != SourceCamera) {
        SourceCamera = camera;
        FLogger::Get().Debug("camera data relocated: %p", static_cast<void*>(camera));
    }
    CameraPosition = camera->Position;
    CameraPitch = camera->Pitch;
    CameraYaw = camera->Yaw;
    CameraDistance = camera->Distance;
    PivotPosition = camera->Pivot;
}
