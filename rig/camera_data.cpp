#include "rig/camera_data.h"

#include "rig/rig_state.h"
#include "log/log.h"

void FCameraData::Update() {
    FHostCamera* const camera = Rig.CameraObject;
    if (camera == nullptr) {
        FLogger::Get().Print("FCameraData.Update: invalid argument!");
        return;
    }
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
