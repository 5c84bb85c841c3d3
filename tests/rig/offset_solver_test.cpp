/*
 * Checks the offset solver without a host frame: each test writes the shared Rig and Settings
 * records, calls SolveCameraOffset and reads the result back from Rig. Every solve advances the
 * blends and the transition by Rig.DeltaTime, so the number of solves stands for elapsed time. The
 * first group covers the free camera: ease-in, distance scale, yaw, modes and rate limiter. The
 * second starts from a finished ease-in and covers lock-on, where the solver acts on the change of
 * LockonActive between two solves.
 */
#include <gtest/gtest.h>

#include <bit>
#include <numbers>

#include "rig/offset_solver.h"
#include "rig/rig_math.h"
#include "tests/rig/rig_fixture.h"

namespace {

// Must equal the load-time value of Settings.Offset: the tests compare against it without setting
// it.
constexpr FVector3 kDefaultOffset = {0.8f, -0.2f, 0.1f};

// The solver on its own, on a snapshot with the pivot at the origin, yaw 0 and
// distance 4.5, at 0.1 s per solve.
class SolverTest : public RigTest {
protected:
    // The base SetUp comes first because it replaces the whole Rig record, which would wipe the
    // distance and time step. At distance 4.5 the distance scale is 1, so it drops out of the
    // other tests.
    void SetUp() override {
        RigTest::SetUp();
        Rig.CameraSnapshot.CameraDistance = 4.5f;
        Rig.DeltaTime = 0.1f;
    }

    void Solve(int times = 1) {
        for (int i = 0; i < times; ++i) {
            SolveCameraOffset();
        }
    }

    // Past the load-time ease-in, so a solve gives the raw offset times the scale.
    void FinishTransition() { Rig.TransitionElapsed = 10.0f; }
};

// One solve is 0.1 s of 0.5 s, t = 0.2. The cubic ease gives 1 - 0.8^3 = 0.488, and 0.8 * 0.488 =
// 0.3904 for x. Five solves end the transition, after which the offset must be exact, not merely
// near.
TEST_F(SolverTest, EasesInFromZeroOverHalfASecondAfterLoad) {
    Solve();
    ExpectNear(Rig.CurrentOffset, {0.3904f, -0.0976f, 0.0488f});
    Solve(4);
    EXPECT_EQ(Rig.CurrentOffset.x, kDefaultOffset.x);
    EXPECT_EQ(Rig.CurrentOffset.y, kDefaultOffset.y);
    EXPECT_EQ(Rig.CurrentOffset.z, kDefaultOffset.z);
}

// The scale is linear in distance: 0.2 at 0, 1 at 4.5 and 1.8 at 9. A yaw of a quarter turn
// carries the offset's z into world x and its x into world -z, so (0.8, -0.2, 0.1) becomes (0.1,
// -0.2, -0.8). Only that case gets a tolerance, for the sine and cosine.
TEST_F(SolverTest, DistanceScaleAndYawFrame) {
    struct Case {
        float Distance, Yaw;
        FVector3 Expected;
        float Tolerance;
    };
    // The scale at distance 0 is 1 - 0.8 in single precision, not the float nearest 0.2.
    const float tAtZero = std::bit_cast<float>(0x3E4CCCCCu);
    const Case cases[] = {
        {4.5f, 0.0f, kDefaultOffset, 0.0f},
        {0.0f, 0.0f, {0.8f * tAtZero, -0.2f * tAtZero, 0.1f * tAtZero}, 0.0f},
        {9.0f, 0.0f, {0.8f * 1.8f, -0.2f * 1.8f, 0.1f * 1.8f}, 0.0f},
        {4.5f, std::numbers::pi_v<float> / 2.0f, {0.1f, -0.2f, -0.8f}, 1e-6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Distance);
        Rig.CameraSnapshot.CameraDistance = c.Distance;
        Rig.CameraSnapshot.CameraYaw = c.Yaw;
        FinishTransition();
        Solve();
        ExpectNear(Rig.CurrentOffset, c.Expected, c.Tolerance);
    }
}

TEST_F(SolverTest, ModesScaleTheOffset) {
    struct Case {
        const char* Name;
        bool Zoom, Animation, Deathblow;
        int Solves;
        float Scale;
    };
    const Case cases[] = {
        {"one zoom solve", true, false, false, 1, 0.9001f},
        {"full zoom", true, false, false, 80, 0.667f},
        {"one animation solve: fades more than it zooms", false, true, false, 1, 0.85f},
        {"one deathblow solve", false, false, true, 1, 0.8f},
        {"zoom and deathblow: the smaller scale", true, false, true, 3, 0.512f},
        {"full animation", false, true, false, 80, 0.0f},
        {"animation and zoom", true, true, false, 80, 0.0f},
        {"full deathblow", false, false, true, 80, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Blends build up from solve to solve, so each case needs a new record. That also wipes
        // the distance and time step from SetUp, which are set again here.
        Rig = FRigState{};
        Rig.CameraSnapshot.CameraDistance = 4.5f;
        Rig.DeltaTime = 0.1f;
        FinishTransition();
        for (int i = 0; i < c.Solves; ++i) {
            // Set before every solve, so a case does not depend on a flag staying up after one.
            Rig.ZoomActive = c.Zoom;
            Rig.AnimationActive = c.Animation;
            Rig.DeathblowActive = c.Deathblow;
            Solve();
        }
        ExpectNear(Rig.CurrentOffset, {kDefaultOffset.x * c.Scale, kDefaultOffset.y * c.Scale,
                                       kDefaultOffset.z * c.Scale});
    }
}

TEST_F(SolverTest, DeathblowRemovesTheOffsetAndFadesBackSlowly) {
    FinishTransition();
    int solves = 0;
    // The steps shrink with the gap, so the blend reaches exactly 1 only if the last small gap
    // snaps shut. The cap of 100 turns a blend that never arrives into a failed assertion instead
    // of an endless loop.
    while (Rig.DeathblowBlend < 1.0f && solves < 100) {
        Rig.DeathblowActive = true;
        Solve();
        ++solves;
    }
    ASSERT_EQ(Rig.DeathblowBlend, 1.0f);
    EXPECT_EQ(Rig.CurrentOffset.x, 0.0f);
    EXPECT_EQ(Rig.CurrentOffset.y, 0.0f);
    EXPECT_EQ(Rig.CurrentOffset.z, 0.0f);

    Rig.DeathblowActive = false;
    Solve();
    // Fading back closes 5% of the gap per solve, against 20% on the way in: 1, 0.95, then 0.95^2
    // = 0.9025.
    EXPECT_FLOAT_EQ(Rig.DeathblowBlend, 0.95f);
    Solve();
    EXPECT_FLOAT_EQ(Rig.DeathblowBlend, 0.9025f);
}

TEST_F(SolverTest, RateLimiterStepGrowsWithTheSquareOfTheGap) {
    Settings.InterpolationSpeed = 1.0f;
    struct Case {
        float Gap, Moved;
    };
    const Case cases[] = {{2.0f, 0.4f}, {0.5f, 0.025f}, {20.0f, 20.0f}, {0.0001f, 0.0001f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Gap);
        Settings.Offset = {c.Gap, 0.0f, 0.0f};
        // Starting from zero makes the configured x the whole gap, as the distance scale is 1.
        Rig.CurrentOffset = {};
        FinishTransition();
        Solve();
        EXPECT_FLOAT_EQ(Rig.CurrentOffset.x, c.Moved);
        EXPECT_EQ(Rig.CurrentOffset.y, 0.0f);
    }
}

// Lock-on with the pivot at the origin, yaw 0 and the dynamic-Y raise on.
class LockonSolverTest : public SolverTest {
protected:
    // Five solves of 0.1 s finish the load-time ease-in, so a lock-on begins from exactly
    // kDefaultOffset and not from a half-eased value.
    void SetUp() override {
        SolverTest::SetUp();
        Settings.DynamicYOffset = 1.0f;
        Solve(5);  // the shoulder offset in full
    }

    // The solver sees the start of lock-on only if the previous solve ran without it. The target
    // must be in place before the solve, because that first solve copies it.
    void BeginLockon(FVector3 target) {
        Rig.LockonActive = true;
        Rig.RawTargetPosition = target;
        Solve();
    }
};

TEST_F(LockonSolverTest, BeginningLockonJumpsToTheTargetAndStartsAShortTransition) {
    Rig.DeltaTime = 0.01f;  // smoothing alone would close only a quarter of the gap
    BeginLockon({0.0f, 2.0f, 5.0f});
    ExpectNear(Rig.SmoothedTargetPosition, {0.0f, 2.0f, 5.0f}, 0.0f);
    EXPECT_FLOAT_EQ(Rig.TransitionDuration, 0.3f);
    ExpectNear(Rig.TransitionStartOffset, kDefaultOffset, 0.0f);
}

TEST_F(LockonSolverTest, FacingOffsetRaiseAndNearTargetFactor) {
    struct Case {
        const char* Name;
        float DynamicYOffset;
        float BlendBefore;
        FVector3 Target;
        float Blend;
        float NearTargetFactor;
        FVector3 Offset;
    };
    const Case cases[] = {
        {"higher target ahead", 1.0f, 0.0f, {0, 2, 5}, 20.0f / 162.0f, 0.0f, {0.8f, 0.123457f, 0.175309f}},
        {"straight above", 1.0f, 0.0f, {0, 2, 0}, 20.0f / 27.0f, 1.0f, {0.0f, 0.0f, 0.051852f}},
        {"level and close", 1.0f, 0.0f, {0, 0, 0.4f}, 0.0f, 0.5f, {0.8f, 0.0f, 0.2f}},
        {"target to the side", 1.0f, 0.0f, {5, 0, 0}, 0.0f, 0.0f, {0.0f, 0.0f, 0.2f - 0.8f}},
        {"raise off keeps its value", 0.0f, 0.5f, {0, 0, 5}, 0.5f, 0.0f, {0.8f, 0.5f, 0.1f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings.DynamicYOffset = c.DynamicYOffset;
        Rig.DynamicYBlend = c.BlendBefore;
        // Both flags are cleared so that BeginLockon counts as a new lock-on. Otherwise the
        // smoothed target would trail over from the previous case's target instead of jumping.
        Rig.LockonActive = false;
        Rig.PrevLockonActive = false;
        BeginLockon(c.Target);
        // With the solve in BeginLockon this makes 0.4 s, so rounding in the sum cannot leave the
        // transition a hair short of 0.3 s.
        Solve(3);  // past the 0.3 s transition
        EXPECT_NEAR(Rig.DynamicYBlend, c.Blend, 1e-6f);
        EXPECT_NEAR(Rig.NearTargetFactor, c.NearTargetFactor, 1e-6f);
        ExpectNear(Rig.CurrentOffset, c.Offset);
    }
}

// At speed 25 and 0.01 s the step is a quarter of the gap: 4 * 0.25 = 1. Speed 0 turns smoothing
// off and takes the raw target.
TEST_F(LockonSolverTest, SmoothedTargetFollowsTheRawTarget) {
    struct Case {
        const char* Name;
        float TrackingSpeed;
        float Shift;
        float Expected;
    };
    const Case cases[] = {
        {"quarter of the gap", 25.0f, 4.0f, 1.0f},
        {"no smoothing", 0.0f, 4.0f, 4.0f},
        {"tiny gap snaps", 25.0f, 0.00005f, 0.00005f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings.TargetTrackingSpeed = c.TrackingSpeed;
        Rig.LockonActive = false;
        Rig.PrevLockonActive = false;
        BeginLockon({0, 2, 5});
        // The short step is needed here: at 0.1 s the product 25 * 0.1 = 2.5 would be clamped to 1
        // and close the gap in one solve.
        Rig.DeltaTime = 0.01f;
        Rig.RawTargetPosition = {c.Shift, 2, 5};
        Solve();
        EXPECT_FLOAT_EQ(Rig.SmoothedTargetPosition.x, c.Expected);
        Rig.DeltaTime = 0.1f;
    }
}

// The return starts from the offset reached in lock-on. Five solves are half of the 1 s
// transition, where the cubic ease gives 1 - 0.5^3 = 0.875.
TEST_F(LockonSolverTest, EndingLockonEasesBackOverOneSecond) {
    BeginLockon({0, 2, 5});
    Solve(3);
    const FVector3 lockonOffset = Rig.CurrentOffset;
    const float nearTargetFactor = Rig.NearTargetFactor;
    const float blend = Rig.DynamicYBlend;

    Rig.LockonActive = false;
    Solve();
    EXPECT_FLOAT_EQ(Rig.TransitionDuration, 1.0f);
    ExpectNear(Rig.TransitionStartOffset, lockonOffset, 0.0f);
    EXPECT_FLOAT_EQ(Rig.DynamicYBlend, blend * 0.9f);  // the raise decays outside lock-on
    Solve(4);
    const float e = 1.0f - 0.125f;  // eased at half the duration
    ExpectNear(Rig.CurrentOffset, {Lerp(lockonOffset.x, kDefaultOffset.x, e), Lerp(lockonOffset.y, kDefaultOffset.y, e),
                                   Lerp(lockonOffset.z, kDefaultOffset.z, e)});
    Solve(5);
    ExpectNear(Rig.CurrentOffset, kDefaultOffset);
    // The factor is not recomputed or faded outside lock-on; it keeps its last lock-on value.
    EXPECT_EQ(Rig.NearTargetFactor, nearTargetFactor);
}

}  // namespace
