// The lock-on and mode detours: what they record, what they change in the
// host's data, and that the host's results come back unchanged.
#include <gtest/gtest.h>

#include "rig/detours.h"
#include "tests/rig/rig_fixture.h"

namespace {

using SignalDetoursTest = RigTest;

// Keeps the solver out of the frame, so offsets and blends stay as set.
FFrame QuietFrame() {
    FFrame f;
    f.Collisions = 0;
    return f;
}

TEST_F(SignalDetoursTest, TargetPositionIsShiftedAgainstTheHorizontalOffset) {
    struct Case {
        const char* Name;
        float NearTargetFactor;
        float Adjust;
        FVector4 Seen;
    };
    const Case cases[] = {
        {"shifted", 0.25f, 1.0f, {9.4f, 2.0f, 4.85f, 1.0f}},
        {"straight above: no shift", 1.0f, 1.0f, {10.0f, 2.0f, 5.0f, 1.0f}},
        {"adjust off: no shift", 0.25f, 0.0f, {10.0f, 2.0f, 5.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig.CurrentOffset = {0.8f, 0.3f, 0.2f};
        Rig.NearTargetFactor = c.NearTargetFactor;
        Settings.NearTargetOffsetAdjust = c.Adjust;
        FFrame f = QuietFrame();
        f.TargetPosition = {10.0f, 2.0f, 5.0f, 1.0f};
        RunFrame(f);
        ASSERT_EQ(Host.TargetsSeen.size(), 1u);
        ExpectNear(Host.TargetsSeen[0], c.Seen);
        ExpectNear(Rig.RawTargetPosition, {10.0f, 2.0f, 5.0f}, 0.0f);
    }
    // The last case has the adjustment off, so the stored shift must have gone back to zero and
    // not kept an earlier case's value.
    ExpectNear(Rig.TargetAdjust, {0.0f, 0.0f, 0.0f});
}

// The shift is worked out at the first target call and reused by the late one. Recomputing it from
// the offset the solver has just changed would give the host two different targets within one
// frame.
TEST_F(SignalDetoursTest, TheFrameKeepsTheShiftOfItsFirstTargetCall) {
    Rig.CurrentOffset = {0.8f, 0.3f, 0.2f};
    Rig.NearTargetFactor = 0.25f;
    FFrame f;
    f.TargetPosition = {10.0f, 2.0f, 5.0f, 1.0f};
    f.LateTarget = true;
    RunFrame(f);
    ASSERT_EQ(Host.TargetsSeen.size(), 2u);
    // Without this check the test would prove nothing: an unchanged offset gives the same shift
    // twice anyway.
    EXPECT_NE(Rig.CurrentOffset.x, 0.8f);  // the solver ran between the two calls
    ExpectNear(Host.TargetsSeen[0], {9.4f, 2.0f, 4.85f, 1.0f});
    ExpectNear(Host.TargetsSeen[1], Host.TargetsSeen[0], 0.0f);
}

TEST_F(SignalDetoursTest, LockonStateRecordsTheTargetAndPassesTheCallOn) {
    // The target comes first and its absence second, so the second pass also shows that the
    // recorded pointer is cleared.
    for (bool target : {true, false}) {
        SCOPED_TRACE(target);
        FFrame f = QuietFrame();
        f.Target = target;
        RunFrame(f);
        EXPECT_EQ(Rig.HasLockonTarget, target);
        EXPECT_EQ(Rig.LockonTarget, target ? FakePointer(99) : nullptr);
        // LockonState is the first passed-on call in the tick, so its result stands at the front.
        EXPECT_EQ(Host.Results.front(), HostResultOf(1));
    }
}

TEST_F(SignalDetoursTest, PivotTrackingSpeedsAreScaled) {
    struct Case {
        const char* Name;
        bool HasTarget;
        float Multiplier, MultiplierLockon;
        float AnimationBlend, DeathblowBlend;
        float Scale;
    };
    const Case cases[] = {
        {"free multiplier", false, 0.5f, 3.0f, 0.0f, 0.7f, 0.9f},
        {"lock-on multiplier", true, 3.0f, 0.5f, 0.0f, 0.0f, 0.9f},
        {"animation with deathblow: back to 1", false, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f},
        {"animation alone: multiplier in full", false, 0.5f, 0.5f, 1.0f, 0.0f, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings.TrackingSpeedMultiplier = c.Multiplier;
        Settings.TrackingSpeedMultiplierLockon = c.MultiplierLockon;
        Rig.AnimationBlend = c.AnimationBlend;
        Rig.DeathblowBlend = c.DeathblowBlend;
        // The scale carries over from frame to frame, so each case has to start it at 1 again.
        Rig.PivotSpeedScale = 1.0f;
        FFrame f = QuietFrame();
        f.Target = c.HasTarget;
        RunFrame(f);
        EXPECT_FLOAT_EQ(Rig.PivotSpeedScale, c.Scale);
        ASSERT_EQ(Host.TrackingSpeedsReceived.size(), 1u);
        ExpectNear(Host.TrackingSpeedsReceived[0], {4.0f * c.Scale, 6.0f, 4.0f * c.Scale, 0.0f});
        // The detour changes the host's vector in place, so the host's own copy shows the scaled
        // speeds too.
        ExpectNear(Host.TrackingSpeeds, Host.TrackingSpeedsReceived[0], 0.0f);
    }
}

// The frame has three collision calls, yet the zoom blend stands at 0.3, one step; a step per call
// would give 1 - 0.7^3 = 0.657. The flags must drop after the frame, or a mode would last once the
// host stops calling its function.
TEST_F(SignalDetoursTest, ZoomCountsForTheFrameAndIsClearedAfterIt) {
    Rig.TransitionElapsed = 10.0f;
    FFrame f;
    f.Zoom = true;
    f.Palanquin = true;
    RunFrame(f);
    EXPECT_FLOAT_EQ(Rig.ZoomBlend, 0.3f);
    EXPECT_FALSE(Rig.ZoomActive);
    EXPECT_FLOAT_EQ(Rig.PalanquinBlend, 0.2f);
    EXPECT_FALSE(Rig.PalanquinActive);
    // LockonState, CameraZoom, CameraAnim, PivotInterp, Palanquin, in the tick's order.
    EXPECT_EQ(Host.Results,
              (std::vector<HostResult>{HostResultOf(1), HostResultOf(4), HostResultOf(3), HostResultOf(2),
                                       HostResultOf(5)}));
}

// Stands in for the host's CameraAnim body, so its signature and calling convention must match the
// orig_ pointer. It writes each flag to the opposite of the value the test starts with.
HOSTCALL HostResult AnimationOnDeathblowOff(std::uint8_t* animationFlag, void*, std::uint8_t* deathblowFlag, void*,
                                            void*, void*, void*) {
    *animationFlag = 1;
    *deathblowFlag = 0;
    return HostResultOf(42);
}

TEST_F(SignalDetoursTest, CameraAnimCopiesTheFlagsTheHostWrote) {
    // Replaces the trampoline for this test only; the next SetUp installs the fake host's bodies
    // again.
    orig_CameraAnim = &AnimationOnDeathblowOff;
    Rig.DeathblowActive = true;
    // The flags start opposite to what the body writes, so a detour that read them before calling
    // the host would record the wrong values.
    std::uint8_t animation = 0;
    std::uint8_t deathblow = 1;
    const HostResult result = hk_CamAnim(&animation, FakePointer(1), &deathblow, FakePointer(2), FakePointer(3),
                                         FakePointer(4), FakePointer(5));
    EXPECT_EQ(result, HostResultOf(42));
    EXPECT_TRUE(Rig.AnimationActive);
    EXPECT_FALSE(Rig.DeathblowActive);
}

}  // namespace
