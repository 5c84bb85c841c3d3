// The camera tick detour: frame bookkeeping and the blended position it writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig/detours.h"
#include "tests/rig/rig_fixture.h"

namespace {

using CameraUpdateTest = RigTest;

// Frames without collision calls keep the solver out, so the offset is the one set.
FFrame NoCollisionFrame() {
    // The w of Position is 0 while the blend tests expect 1, which shows that the written position
    // gets its own w. Pivot differs from Position on each axis, so a mixed-up axis changes the
    // result.
    FFrame f;
    f.Position = {2.0f, 3.0f, -4.0f, 0.0f};
    f.Pivot = {0.5f, 1.5f, 0.25f, 1.0f};
    f.Collisions = 0;
    return f;
}

TEST_F(CameraUpdateTest, WritesTheBlendedPosition) {
    struct Case {
        const char* Name;
        FVector3 Offset;
        float CollisionBlend;
        float PalanquinBlend;
        bool Palanquin;
        FVector3 Expected;
    };
    // Expected is the pivot plus the collision blend times the way from the pivot to the offset
    // position. Half retracted on x: the offset position is 2 + 1 = 3, the pivot 0.5, so 0.5 + 0.5
    // * 2.5 = 1.75. A full palanquin blend then overrides this with the host's own position.
    const Case cases[] = {
        {"no offset: host's own", {0, 0, 0}, 1.0f, 0.0f, false, {2.0f, 3.0f, -4.0f}},
        {"full offset", {1, 2, 3}, 1.0f, 0.0f, false, {3.0f, 5.0f, -1.0f}},
        {"blend clamped to 1", {1, 2, 3}, 1.5f, 0.0f, false, {3.0f, 5.0f, -1.0f}},
        {"retracted onto the pivot", {1, 2, 3}, 0.0f, 0.0f, false, {0.5f, 1.5f, 0.25f}},
        {"half retracted", {1, 2, 3}, 0.5f, 0.0f, false, {1.75f, 3.25f, -0.375f}},
        {"palanquin fades the rig out", {1, 2, 3}, 0.5f, 1.0f, true, {2.0f, 3.0f, -4.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The rig keeps its state from one frame to the next, so each case sets all three values
        // again. The expected positions use the collision blend as set here, before the frame
        // springs it back.
        Rig.CurrentOffset = c.Offset;
        Rig.CollisionBlend = c.CollisionBlend;
        Rig.PalanquinBlend = c.PalanquinBlend;
        FFrame f = NoCollisionFrame();
        f.Palanquin = c.Palanquin;
        RunFrame(f);
        ExpectNear(Host.Camera.Position, {c.Expected.x, c.Expected.y, c.Expected.z, 1.0f});
    }
}

TEST_F(CameraUpdateTest, PalanquinFadesAtTwoPerSecond) {
    struct Case {
        float Before;
        bool Palanquin;
        float After;
    };
    // Each frame covers a share of 2 * 0.1 = 0.2 of the way that is left, not a fixed step: 0.2
    // rises by 0.2 * 0.8 to 0.36, and falls by 0.2 * 0.2 to 0.16. At 1 nothing is left to cover.
    const Case cases[] = {{0.0f, true, 0.2f}, {0.2f, true, 0.36f}, {0.2f, false, 0.16f}, {1.0f, true, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before);
        Rig.PalanquinBlend = c.Before;
        FFrame f = NoCollisionFrame();
        f.Palanquin = c.Palanquin;
        RunFrame(f);
        EXPECT_FLOAT_EQ(Rig.PalanquinBlend, c.After);
        // The flag is used up by the frame that raised it, so the fade turns back unless the host
        // calls the palanquin function again.
        EXPECT_FALSE(Rig.PalanquinActive);
    }
}

TEST_F(CameraUpdateTest, RetractionSpringsBackOnlyAfterFramesWithoutAHit) {
    // The blend must still be at the hit fraction when this frame ends; springing back in the same
    // frame would lift it above 0.4.
    FFrame hit;
    hit.Hit = true;
    hit.Fraction = 0.4f;
    RunFrame(hit);
    EXPECT_TRUE(Rig.CollisionHit);
    EXPECT_FLOAT_EQ(Rig.CollisionBlend, 0.4f);

    FFrame clear;
    clear.Dt = 1.0f / 60.0f;
    RunFrame(clear);
    EXPECT_FALSE(Rig.CollisionHit);
    // The step is 30 / 60 = 0.5 of the remaining 0.6, so 0.4 + 0.3 = 0.7.
    EXPECT_FLOAT_EQ(Rig.CollisionBlend, 0.7f);  // half way back at speed 30
}

TEST_F(CameraUpdateTest, FrameBookkeeping) {
    // A leftover from an earlier frame, which the tick has to clear even though no code in this
    // frame set it.
    Rig.TargetAdjust = {1, 2, 3};
    FFrame f;
    f.Zoom = true;
    f.Anim = 1;
    f.Deathblow = 1;
    f.Palanquin = true;
    f.Lockon = 1;
    RunFrame(f);
    EXPECT_EQ(Host.TickCalls, 1);
    EXPECT_EQ(Rig.CameraObject, &Host.Camera);
    EXPECT_FLOAT_EQ(Rig.DeltaTime, 0.1f);
    // The count outlives the frame that made it, so it can still be read here.
    EXPECT_EQ(Rig.CollisionCallCount, 3u);
    ExpectNear(Rig.TargetAdjust, {0, 0, 0}, 0.0f);
    EXPECT_FALSE(Rig.ZoomActive);
    EXPECT_FALSE(Rig.AnimationActive);
    EXPECT_FALSE(Rig.DeathblowActive);
    EXPECT_FALSE(Rig.PalanquinActive);
    // The flag the tick writes counts from the next frame on.
    EXPECT_FALSE(Rig.LockonActive);
    // This frame sees the flag left by the first one and its own tick writes 0, which is why the
    // third frame reads false.
    RunFrame(FFrame{});
    EXPECT_TRUE(Rig.LockonActive);
    RunFrame(FFrame{});
    EXPECT_FALSE(Rig.LockonActive);
}

TEST_F(CameraUpdateTest, FirstFrameMovesTheCameraByTheEasedInOffset) {
    FFrame f;
    RunFrame(f);
    ExpectNear(Host.Camera.Position,
               {f.Position.x + 0.3904f, f.Position.y - 0.0976f, f.Position.z + 0.0488f, 1.0f});
}

TEST_F(CameraUpdateTest, SnapshotFollowsANewCameraObject) {
    RunFrame(FFrame{});
    EXPECT_EQ(Rig.CameraSnapshot.SourceCamera, &Host.Camera);

    // A second camera object with values unlike the first frame's shows that the snapshot is taken
    // anew, not kept from the old object. The zero tolerances ask for exact copies.
    FHostCamera other{};
    FFrame f;
    f.Pivot = {7.0f, 8.0f, 9.0f, 1.0f};
    f.Pitch = 0.25f;
    f.Yaw = 1.25f;
    f.Distance = 6.0f;
    RunFrame(f, &other);
    const FCameraData& s = Rig.CameraSnapshot;
    EXPECT_EQ(s.SourceCamera, &other);
    EXPECT_EQ(s.CameraPitch, 0.25f);
    EXPECT_EQ(s.CameraYaw, 1.25f);
    EXPECT_EQ(s.CameraDistance, 6.0f);
    ExpectNear(s.PivotPosition, f.Pivot, 0.0f);
    ExpectNear(s.CameraPosition, f.Position, 0.0f);  // as the host left it, before the rig wrote it
}

TEST_F(CameraUpdateTest, CollisionBeforeTheFirstTickKeepsTheSnapshotAndLogs) {
    // A marker value: had the failed update written anything here, 4.5 would be gone.
    Rig.CameraSnapshot.CameraDistance = 4.5f;
    FVector4 end = {1, 2, 3, 1};
    float fraction = 0.0f;
    // Called directly, without RunFrame, so no tick has supplied a camera object. The call is
    // still counted and reports no hit.
    EXPECT_FALSE(hk_Collision(nullptr, 0, nullptr, &end, 0.2f, nullptr, nullptr, &fraction));
    EXPECT_EQ(Rig.CameraSnapshot.SourceCamera, nullptr);
    EXPECT_EQ(Rig.CameraSnapshot.CameraDistance, 4.5f);
    EXPECT_EQ(Rig.CollisionCallCount, 1u);
    const auto messages = LogMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "FCameraData.Update: invalid argument!"), 1);
}

}  // namespace
