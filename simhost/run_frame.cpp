/*
 * Runs one HostFrame call with a zeroed result to fill, while changes to the camera stay in the
 * caller's object.
 */
#include "simhost/host_functions.h"

HostFrameResult HostRunFrame(HostCameraObject& camera, const HostFrameInput& input) {
    HostFrameResult result{};
    HostFrameContext frame{};
    frame.DeltaTime = input.Dt;
    frame.Camera = &camera;
    frame.Result = &result;
    frame.Input = &input;
    HostFrame(&frame);
    return result;
}
