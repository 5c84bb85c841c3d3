// The collision detour: which calls reach the host, the pushed camera probe and
// the rig's own retraction.
#include <gtest/gtest.h>

#include "tests/rig/rig_fixture.h"

namespace {

class CollisionTest : public RigTest {
protected:
    // An offset of exactly (1, 0, -2) from the first collision call on.
    void SetUp() override {
        RigTest::SetUp();
        Settings.Offset = {1.0f, 0.0f, -2.0f};
        Rig.TransitionElapsed = 10.0f;
    }
};

TEST_F(CollisionTest, OnlyTheFirstAndThirdCallsReachTheHost) {
    FFrame f;
    f.Position = {10.0f, 5.0f, 10.0f, 0.0f};
    f.Collisions = 4;
    f.Hit = true;
    f.Fraction = 1.0f;
    f.Radius = 0.2f;
    RunFrame(f);

    ASSERT_EQ(Host.CollisionCalls.size(), 2u);
    const FCollisionCall& first = Host.CollisionCalls[0];
    const FCollisionCall& probe = Host.CollisionCalls[1];
    EXPECT_EQ(first.Index, 0u);
    EXPECT_EQ(probe.Index, 2u);
    EXPECT_FLOAT_EQ(first.Radius, 0.3f);
    EXPECT_FLOAT_EQ(probe.Radius, 0.3f);
    // Solved before the host ran, and only once in the frame.
    ExpectNear(first.OffsetAtEntry, {1.0f, 0.0f, -2.0f}, 0.0f);
    EXPECT_FLOAT_EQ(Rig.TransitionElapsed, 10.1f);
    // The first call's end goes through as is; the probe is pushed out by 1.067
    // times the offset, and the host's vector keeps the pushed end.
    ExpectNear(first.ProbeEnd, {10.0f, 5.0f, 10.0f, 1.0f}, 0.0f);
    ExpectNear(probe.ProbeEnd, {11.067f, 5.0f, 7.866f, 1.0f});
    ExpectNear(Host.ProbeEndsAfter[2], probe.ProbeEnd, 0.0f);
    ExpectNear(Host.ProbeEndsAfter[3], {10.0f, 5.0f, 10.0f, 1.0f}, 0.0f);
    // The host's hit is never reported back.
    EXPECT_EQ(Host.CollisionResults, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Rig.CollisionCallCount, 4u);
}

TEST_F(CollisionTest, CameraProbeHitRetractsTowardTheHitFraction) {
    struct Case {
        const char* Name;
        float RetractSpeed;
        bool Hit;
        float Blend;
    };
    const Case cases[] = {
        {"at once", 0.0f, true, 0.4f},
        {"at speed 10", 10.0f, true, 0.7f},
        {"no hit leaves it", 10.0f, false, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig.CollisionBlend = 1.0f;
        Settings.RetractSpeed = c.RetractSpeed;
        FFrame f;
        f.Dt = 0.05f;
        f.Hit = c.Hit;
        f.Fraction = 0.4f;
        RunFrame(f);
        EXPECT_EQ(Rig.CollisionHit, c.Hit);
        EXPECT_FLOAT_EQ(Host.CollisionBlendAfterCollisions, c.Blend);
    }
}

TEST_F(CollisionTest, FramesWithoutAProbeKeepTheBlendAndFramesWithoutCallsKeepTheOffset) {
    RunFrame(FFrame{});
    const FVector3 solved = Rig.CurrentOffset;
    FFrame f;
    f.Collisions = 2;
    f.Hit = true;
    f.Fraction = 0.0f;
    RunFrame(f);
    EXPECT_EQ(Host.CollisionCalls.size(), 1u);
    EXPECT_FALSE(Rig.CollisionHit);
    EXPECT_EQ(Rig.CollisionBlend, 1.0f);

    Settings.Offset = {5.0f, 5.0f, 5.0f};
    f.Collisions = 0;
    RunFrame(f);
    ExpectNear(Rig.CurrentOffset, solved, 0.0f);
}

}  // namespace
