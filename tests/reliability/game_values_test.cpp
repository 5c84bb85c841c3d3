// Frame inputs at the edges of what a game produces, through the real host
// and plug-in, frame by frame against the independent rig model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/rig_model.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/trace_rows.h"

namespace {

// One parameter of the suite: a label for the test name, and a change made to a frame after its
// ordinary values are set.
struct FEdgeCase {
    const char* Name;
    std::function<void(HostFrameInput&)> Edge;  // applied to the frames in the middle
};

// NaN never compares as near to anything, so a NaN from the model is matched by kind instead.
// Otherwise the tolerance is relative above magnitude 1 and absolute below it: 0.0012 for a wanted
// 6, but 0.0002 for 0.5.
void ExpectClose(double got, float want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
        return;
    }
    const double tolerance = 2e-4 * std::max(1.0, std::fabs(static_cast<double>(want)));
    EXPECT_NEAR(got, want, tolerance) << what;
}

// Reads the columns prefix_x, prefix_y and prefix_z of the row, such as out_x, and names the
// column and frame in any failure.
void ExpectVec(const FTraceRow& row, const std::string& prefix, const ModelVec& v, int frame) {
    const std::string at = " in frame " + std::to_string(frame);
    ExpectClose(row.Num(prefix + "_x"), v.x, prefix + "_x" + at);
    ExpectClose(row.Num(prefix + "_y"), v.y, prefix + "_y" + at);
    ExpectClose(row.Num(prefix + "_z"), v.z, prefix + "_z" + at);
}

class GameValues : public ::testing::TestWithParam<FEdgeCase> {};

TEST_P(GameValues, NoFaultAndEveryFrameAsTheArithmeticGives) {
    // Eased in, then twenty edge frames, then ordinary play again.
    std::vector<HostFrameInput> frames(100);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        HostFrameInput& f = frames[i];
        f.Yaw = 0.01f * static_cast<float>(i);
        // On in frames 10-19, 30-39, 50-59 and so on, so the edge frames 40-59 meet the input
        // first with lock-on off, then with it on.
        f.Lockon = f.Target = (i / 10) % 2 == 1;
        f.TargetX = 2.0f;
        f.TargetY = 2.5f;
        f.TargetZ = 6.0f;
        // Applied last, so the edge overrides the ordinary values. The 40 frames that follow show
        // whether an extreme input left lasting damage in the rig's state.
        if (i >= 40 && i < 60) GetParam().Edge(f);
    }
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), ScenarioCsv(frames));
    const FHostExit exit = RunHost(dir, WithArgs(PluginArgs()));
    ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;

    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), frames.size());
    // One model runs through the whole sequence and must be stepped once per frame in order, since
    // its state carries over just as the plug-in's does.
    RigModel model{ModelSettings{}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ModelFrame m = model.Step(frames[i]);
        const int f = static_cast<int>(i);
        ASSERT_EQ(rows[i].Num("live"), 1) << f;
        ExpectVec(rows[i], "out", m.Out, f);
        ExpectVec(rows[i], "tgt", m.Target, f);
        ExpectVec(rows[i], "track", m.Track, f);
        // Must agree before the probes are compared, because the model's count decides how many of
        // them, at most two, are checked below.
        ASSERT_EQ(rows[i].Num("coll_n"), m.CollisionsReached) << f;
        for (unsigned k = 0; k < 2 && k < m.CollisionsReached; ++k)
            ExpectVec(rows[i], "c" + std::to_string(k), m.Probe[k], f);
        // The helpers only record failures, and state carries over, so later frames would mostly
        // repeat the same difference.
        if (::testing::Test::HasFailure()) return;  // the first frame that differs says enough
    }
}

// Each case runs as its own test, named by its label; labels must therefore be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Edges, GameValues,
    ::testing::Values(FEdgeCase{"dt_zero", [](HostFrameInput& f) { f.Dt = 0.0f; }},
                      FEdgeCase{"dt_huge", [](HostFrameInput& f) { f.Dt = 1e30f; }},
                      FEdgeCase{"dt_huge_with_hits", [](HostFrameInput& f) { f.Dt = 3600.0f, f.Hit = true, f.Fraction = 0.3f; }},
                      FEdgeCase{"distance_zero", [](HostFrameInput& f) { f.Distance = 0.0f; }},
                      FEdgeCase{"target_on_pivot",
                                [](HostFrameInput& f) {
                                    // Forces lock-on for all twenty edge frames, as the
                                    // alternation above would leave it off in frames 40-49.
                                    f.Lockon = f.Target = true;
                                    // Target and pivot coincide, so the direction between them has
                                    // zero length.
                                    f.TargetX = f.PivotX, f.TargetY = f.PivotY, f.TargetZ = f.PivotZ;
                                }},
                      FEdgeCase{"fraction_below_zero", [](HostFrameInput& f) { f.Hit = true, f.Fraction = -0.5f; }},
                      FEdgeCase{"fraction_above_one", [](HostFrameInput& f) { f.Hit = true, f.Fraction = 2.5f; }},
                      FEdgeCase{"no_collision_calls", [](HostFrameInput& f) { f.Collisions = 0; }},
                      FEdgeCase{"camera_on_pivot", [](HostFrameInput& f) { f.PosX = f.PivotX, f.PosY = f.PivotY, f.PosZ = f.PivotZ; }}),
    [](const ::testing::TestParamInfo<FEdgeCase>& info) { return std::string(info.param.Name); });

}  // namespace
