// Math helpers shared by the detours and the offset solver. Everything is
// single precision except InterpTo's step, which is formed in double.
#pragma once

#include "rig/vector_types.h"

// Every caller snaps within this gap.
inline constexpr double kInterpTolerance = 0.0001;

// Moves current toward target by clamp(speed * dt, 0, 1) of the gap; a speed
// up to 0.00001 or a gap within tolerance takes the target at once.
float InterpTo(float current, float target, double speed, double dt, double tolerance);

// Left-multiplies in by the rotation through angle about axis (not normalised
// here) and writes the result to out, which must not be in. Row 3 is copied.
FMatrix4& RotateAboutAxis(FMatrix4& out, const FMatrix4& in, const float& angle, const FVector3& axis);

float Clamp01(float x);
float Lerp(float a, float b, float t);
// 0 when the ramp is not a number (edge0 == edge1 == x).
float SmoothStep(float edge0, float edge1, float x);
float EaseOutCubic(float t);

inline constexpr FMatrix4 kIdentityMatrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// x*row0 + y*row1 + z*row2 + row3, the x, y, z of the result.
FVector3 TransformPoint(const FMatrix4& m, const FVector3& p);
