/*
 * Checks the rig's pure math functions: stepping toward a target, rotating a matrix about an axis,
 * and the scalar clamps and eases. Nothing here needs the rig's state or a host. Tables hold the
 * edge cases, while two tests go further: one pins the rounding of the interpolation step to the
 * last bit, the other compares two successive turns with one combined turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "rig/rig_math.h"

namespace {

// Speed and Dt are double while the positions are float, matching the mix of types that InterpTo
// is called with.
struct InterpCase {
    const char* Name;
    float Current, Target;
    double Speed, Dt;
    float Expected;
};

// The step is the gap times speed * dt, clamped to 0..1: 2 * 0.1 moves 0.2 of a gap of 1, while 30
// * 0.1 = 3 is clamped and lands on the target. A negative dt clamps to 0 and stays put. The
// tolerance is tested before the step, so a gap of at most 0.0001 snaps even then. A speed at or
// below the floor means no smoothing, not no movement.
TEST(InterpTo, Steps) {
    const InterpCase cases[] = {
        {"speed 0 takes the target", 3.0f, -7.0f, 0.0, 0.1, -7.0f},
        {"speed at the floor takes the target", 0.0f, 1.0f, 0.00001, 0.1, 1.0f},
        {"fraction of the gap", 0.0f, 1.0f, 2.0, 0.1, 0.2f},
        {"alpha clamped to 1", 0.0f, 1.0f, 30.0, 0.1, 1.0f},
        {"gap at the tolerance snaps", 0.0f, 0.0001f, 2.0, 0.1, 0.0001f},
        {"gap above the tolerance moves", 0.0f, 0.00011f, 2.0, 0.1, 0.000022f},
        {"negative dt stays", 0.5f, 1.0f, 2.0, -0.1, 0.5f},
        {"negative dt within tolerance snaps", 0.99995f, 1.0f, 2.0, -0.1, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(InterpTo(c.Current, c.Target, c.Speed, c.Dt, kInterpTolerance), c.Expected) << c.Name;
    }
}

TEST(InterpTo, FormsTheStepInDouble) {
    // alpha * diff rounded once to float, then added in float; these values
    // come out one ulp apart if the product is formed in float.
    const float current = 0.0499534607f, target = 0.765485108f;
    const double speed = 3.3, dt = 1.0 / 60.0;
    const float expected = current + static_cast<float>(speed * dt * static_cast<double>(target - current));
    // Exact equality matters here; a comparison within a few ulps would accept the float product
    // as well.
    EXPECT_EQ(InterpTo(current, target, speed, dt, kInterpTolerance), expected);
}

// Returns what RotateAboutAxis writes to its output argument, so that turns can be nested in one
// expression.
FMatrix4 Rotated(const FMatrix4& in, float angle, FVector3 axis) {
    FMatrix4 out;
    RotateAboutAxis(out, in, angle, axis);
    return out;
}

void ExpectMatrixNear(const FMatrix4& a, const FMatrix4& b) {
    for (int r = 0; r < 4; ++r) {
        EXPECT_NEAR(a.Rows[r].x, b.Rows[r].x, 1e-5f) << "row " << r;
        EXPECT_NEAR(a.Rows[r].y, b.Rows[r].y, 1e-5f) << "row " << r;
        EXPECT_NEAR(a.Rows[r].z, b.Rows[r].z, 1e-5f) << "row " << r;
        EXPECT_NEAR(a.Rows[r].w, b.Rows[r].w, 1e-5f) << "row " << r;
    }
}

// Row i of the expected matrix is where axis i lands, as the input is the identity. A quarter turn
// about y takes x to -z and z to x, about x it takes y to z, and about z it takes x to y. Angle 0
// must give the identity back.
TEST(RotateAboutAxis, TurnsTheIdentityRightHanded) {
    constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;
    struct Case {
        FVector3 Axis;
        float Angle;
        FMatrix4 Expected;
    };
    const Case cases[] = {
        {{0, 1, 0}, 0.0f, kIdentityMatrix},
        {{0, 1, 0}, kQuarter, {{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}}},
        {{1, 0, 0}, kQuarter, {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}}},
        {{0, 0, 1}, kQuarter, {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Angle);
        ExpectMatrixNear(Rotated(kIdentityMatrix, c.Angle, c.Axis), c.Expected);
    }
}

TEST(RotateAboutAxis, ActsOnAllFourColumnsAndKeepsRowThree) {
    // All sixteen entries differ in size, so a swapped row or column cannot go unnoticed. Row 3
    // and column w are nonzero for the same reason.
    const FMatrix4 in = {{{1, 2, 3, 4}, {-5, 6, 7, 8}, {9, -10, 11, 12}, {13, 14, 15, 16}}};
    // A quarter turn about y: row 0 becomes -row 2, row 2 becomes row 0.
    const FMatrix4& r = in;
    ExpectMatrixNear(Rotated(in, std::numbers::pi_v<float> / 2.0f, {0, 1, 0}),
                     {{{-r.Rows[2].x, -r.Rows[2].y, -r.Rows[2].z, -r.Rows[2].w}, r.Rows[1], r.Rows[0], r.Rows[3]}});
    // A unit vector, as 0.36 + 0.64 = 1. Turns about one axis add up, so 0.7 followed by 0.5 must
    // match 1.2.
    const FVector3 axis = {0.6f, 0.0f, 0.8f};
    const FMatrix4 once = Rotated(Rotated(in, 0.7f, axis), 0.5f, axis);
    const FMatrix4 combined = Rotated(in, 1.2f, axis);
    for (int r = 0; r < 4; ++r) {
        // The tolerance is wider than in ExpectMatrixNear because the rounding of two turns adds
        // up on entries as large as 16.
        EXPECT_NEAR(once.Rows[r].x, combined.Rows[r].x, 1e-4f);
        EXPECT_NEAR(once.Rows[r].y, combined.Rows[r].y, 1e-4f);
        EXPECT_NEAR(once.Rows[r].z, combined.Rows[r].z, 1e-4f);
        EXPECT_NEAR(once.Rows[r].w, combined.Rows[r].w, 1e-4f);
    }
    const FVector4 row3 = Rotated(in, 2.5f, axis).Rows[3];
    // Compared exactly: row 3 has to be carried over as it is, not recomputed.
    EXPECT_EQ(row3.x, 13.0f);
    EXPECT_EQ(row3.y, 14.0f);
    EXPECT_EQ(row3.z, 15.0f);
    EXPECT_EQ(row3.w, 16.0f);
}

// The calls run while the table is built. Equal edges would divide by zero and NaN would spread
// through the polynomial, yet both must give 0; a NaN result would fail, since it equals nothing.
// Lerp does not clamp: a factor of 2 goes past the end. EaseOutCubic(0.2) is 1 - 0.8^3 = 0.488.
TEST(ScalarHelpers, Values) {
    struct Case {
        const char* Name;
        float Actual, Expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"SmoothStep below", SmoothStep(0, 3, -1), 0.0f},
        {"SmoothStep at edge0", SmoothStep(0, 3, 0), 0.0f},
        {"SmoothStep middle", SmoothStep(0, 3, 1.5f), 0.5f},
        {"SmoothStep at edge1", SmoothStep(0, 3, 3), 1.0f},
        {"SmoothStep above", SmoothStep(0, 3, 4), 1.0f},
        {"SmoothStep equal edges", SmoothStep(1, 1, 1), 0.0f},
        {"SmoothStep NaN input", SmoothStep(0, 3, nan), 0.0f},
        {"Clamp01 below", Clamp01(-0.5f), 0.0f},
        {"Clamp01 inside", Clamp01(0.3f), 0.3f},
        {"Clamp01 above", Clamp01(7.0f), 1.0f},
        {"Lerp middle", Lerp(2.0f, 4.0f, 0.5f), 3.0f},
        {"Lerp unclamped", Lerp(0.0f, 1.0f, 2.0f), 2.0f},
        {"EaseOutCubic 0", EaseOutCubic(0.0f), 0.0f},
        {"EaseOutCubic 0.2", EaseOutCubic(0.2f), 0.488f},
        {"EaseOutCubic 1", EaseOutCubic(1.0f), 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(c.Actual, c.Expected) << c.Name;
    }
}

}  // namespace
