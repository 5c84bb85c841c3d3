/*
 * Provides the stateless arithmetic behind the rig's motion: clamped steps toward a target, easing
 * curves, and a rotation matrix that TransformPoint applies to row vectors.
 */
#include "rig/rig_math.h"

#include <cmath>

float InterpTo(float current, float target, double speed, double dt, double tolerance) {
    // A speed of 0 therefore means no smoothing rather than no movement.
    if (speed <= 0.00001) {
        return target;
    }
    const float diff = target - current;
    if (static_cast<double>(std::fabs(diff)) <= tolerance) {
        return target;
    }
    double alpha = speed * dt;
    if (alpha < 0.0) {
        alpha = 0.0;
    }
    // A long frame lands on the target instead of passing it. Going from 0 to 1 at speed 3 with dt
    // 0.02, alpha is 0.06 and so is the result.
    if (alpha > 1.0) {
        alpha = 1.0;
    }
    return current + static_cast<float>(alpha * static_cast<double>(diff));
}

namespace {

FVector4 WeightedRows(const FMatrix4& in, float w0, float w1, float w2) {
    const FVector4& r0 = in.Rows[0];
    const FVector4& r1 = in.Rows[1];
    const FVector4& r2 = in.Rows[2];
    return {w0 * r0.x + w1 * r1.x + w2 * r2.x, w0 * r0.y + w1 * r1.y + w2 * r2.y,
            w0 * r0.z + w1 * r1.z + w2 * r2.z, w0 * r0.w + w1 * r1.w + w2 * r2.w};
}

}  // namespace

FMatrix4& RotateAboutAxis(FMatrix4& out, const FMatrix4& in, const float& angle, const FVector3& axis) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float h = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;

    // Each row is the image of one axis. About the up axis, row 0 reduces to {c, 0, -s} and row 2
    // to {s, 0, c} when in is the identity.
    out.Rows[0] = WeightedRows(in, x * x * h + c, x * y * h + z * s, x * z * h - y * s);
    out.Rows[1] = WeightedRows(in, y * x * h - z * s, y * y * h + c, y * z * h + x * s);
    out.Rows[2] = WeightedRows(in, z * x * h + y * s, z * y * h - x * s, z * z * h + c);
    out.Rows[3] = in.Rows[3];
    return out;
}

// NaN fails both comparisons and comes back unchanged, which SmoothStep relies on.
float Clamp01(float x) {
    if (x < 0.0f) {
        x = 0.0f;
    }
    if (x > 1.0f) {
        x = 1.0f;
    }
    return x;
}

float Lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }

float SmoothStep(float edge0, float edge1, float x) {
    // With equal edges the division gives an infinity for any other finite x, so the ramp becomes
    // a hard step from 0 to 1.
    const float h = Clamp01((x - edge0) / (edge1 - edge0));
    if (std::isnan(h)) {
        return 0.0f;
    }
    return (3.0f - 2.0f * h) * (h * h);
}

float EaseOutCubic(float t) {
    const float u = 1.0f - t;
    return 1.0f - u * u * u;
}

FVector3 TransformPoint(const FMatrix4& m, const FVector3& p) {
    const FVector4& r0 = m.Rows[0];
    const FVector4& r1 = m.Rows[1];
    const FVector4& r2 = m.Rows[2];
    const FVector4& r3 = m.Rows[3];
    return {p.x * r0.x + p.y * r1.x + p.z * r2.x + r3.x, p.x * r0.y + p.y * r1.y + p.z * r2.y + r3.y,
            p.x * r0.z + p.y * r1.z + p.z * r2.z + r3.z};
}
