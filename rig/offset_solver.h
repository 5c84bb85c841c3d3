// Turns the frame's signals and the camera snapshot into CurrentOffset and
// NearTargetFactor. Run by the collision detour at the first call of a frame.
#pragma once

void SolveCameraOffset();
