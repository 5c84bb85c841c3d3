// The trace of whole runs of the real host with and without the real plug-in,
// frame by frame against the independent model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/host_run.h"
#include "tests/support/trace_rows.h"
#include "tests/e2e/rig_model.h"
#include "tests/e2e/tour.h"

namespace {

constexpr double kTolerance = 2e-4;

void ExpectVec(const FTraceRow& row, const char* prefix, const ModelVec& v, int frame) {
    const std::string p = prefix;
    EXPECT_NEAR(row.Num(p + "_x"), v.x, kTolerance) << p << " frame " << frame;
    EXPECT_NEAR(row.Num(p + "_y"), v.y, kTolerance) << p << " frame " << frame;
    EXPECT_NEAR(row.Num(p + "_z"), v.z, kTolerance) << p << " frame " << frame;
}

void ExpectFrame(const FTraceRow& row, const ModelFrame& m, int frame) {
    ExpectVec(row, "out", m.Out, frame);
    ExpectVec(row, "tgt", m.Target, frame);
    ExpectVec(row, "track", m.Track, frame);
    ASSERT_EQ(row.Has("late_x"), m.HasLate) << frame;
    if (m.HasLate) ExpectVec(row, "late", m.Late, frame);
    ASSERT_EQ(row.Num("coll_n"), m.CollisionsReached) << frame;
    for (unsigned i = 0; i < 2; ++i) {
        const std::string c = "c" + std::to_string(i);
        ASSERT_EQ(row.Has(c + "_x"), m.CollisionsReached > i) << frame;
        if (m.CollisionsReached <= i) continue;
        ExpectVec(row, c.c_str(), m.Probe[i], frame);
        EXPECT_NEAR(row.Num(c + "_r"), m.ProbeRadius[i], 1e-6) << frame;
    }
}

// The trace's own offset columns: the camera against the game's own camera of
// the same frame, in the camera's right, up and forward terms.
void ExpectCameraOffset(const FTraceRow& row, const ModelFrame& m, const HostFrameInput& in, int frame) {
    const ModelVec vanilla = VanillaFrame(in).Out;
    const double dx = m.Out.x - vanilla.x, dy = m.Out.y - vanilla.y, dz = m.Out.z - vanilla.z;
    const double yaw = in.Yaw;
    EXPECT_NEAR(row.Num("off_right"), dx * std::cos(yaw) - dz * std::sin(yaw), kTolerance) << frame;
    EXPECT_NEAR(row.Num("off_up"), dy, kTolerance) << frame;
    EXPECT_NEAR(row.Num("off_fwd"), dx * std::sin(yaw) + dz * std::cos(yaw), kTolerance) << frame;
}

std::vector<FTraceRow> PlayTour(const ScratchFolder& dir, bool withPlugin, std::string* stderrText = nullptr) {
    WriteFile(dir.File("tour.csv"), ScenarioCsv(BuildTour()));
    std::vector<std::string> args{"--scenario", "tour.csv", "--trace", "trace.csv"};
    if (withPlugin) args.insert(args.begin(), {"--plugin", PluginPath()});
    const FHostExit run = RunHost(dir, WithArgs(args));
    EXPECT_EQ(run.Code, 0) << run.Stderr;
    if (stderrText) *stderrText = run.Stderr;
    return ParseTrace(ReadFile(dir.File("trace.csv")));
}

struct ConfigCase {
    const char* Name;
    const char* Ini;
    ModelSettings Settings;
};


const ConfigCase kConfigs[] = {
    {"defaults", "[common]\ntrack-config-changes = false\n", ModelSettings{}},
    {"tuned", kTunedIni, TunedSettings()},
};

class TraceWithPlugin : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(TraceWithPlugin, EveryFrameIsLiveAndMatchesTheModel) {
    ScratchFolder dir;
    WriteConfig(dir, GetParam().Ini);
    const std::vector<FTraceRow> rows = PlayTour(dir, true);
    const std::vector<HostFrameInput> tour = BuildTour();
    ASSERT_EQ(rows.size(), tour.size());
    RigModel model(GetParam().Settings);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].Num("frame"), static_cast<double>(i));
        ASSERT_EQ(rows[i].Num("live"), 1) << "frame " << i;
        ASSERT_EQ(rows[i].Num("out_w"), 1) << "frame " << i;
        const ModelFrame m = model.Step(tour[i]);
        ExpectFrame(rows[i], m, static_cast<int>(i));
        ExpectCameraOffset(rows[i], m, tour[i], static_cast<int>(i));
        if (HasFailure()) FAIL() << "first mismatch at frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Configs, TraceWithPlugin, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.Name); });

// The behaviours one by one, at the default settings, from the trace alone.
TEST(TraceMilestones, OffsetEasesInLockonZoomFinisherWallAndPalanquin) {
    using P = TourPhases;
    ScratchFolder dir;
    WriteConfig(dir, kConfigs[0].Ini);
    const std::vector<FTraceRow> rows = PlayTour(dir, true);
    const std::vector<HostFrameInput> tour = BuildTour();
    ASSERT_EQ(rows.size(), tour.size());
    auto shift = [&](int i, char axis) {
        const HostFrameInput& f = tour[i];
        const float host = axis == 'x' ? f.PosX : axis == 'y' ? f.PosY : f.PosZ;
        return rows[i].Num(std::string("out_") + axis) - host;
    };

    // Eased in from zero over 0.5 s (30 frames), then exactly the shoulder
    // offset (yaw 0 and distance 4.5 here, so no turn and no scale).
    for (int i = 1; i < 30; ++i) EXPECT_GT(shift(i, 'x'), shift(i - 1, 'x')) << i;
    EXPECT_LT(shift(0, 'x'), 0.1);
    for (int i = 29; i < 40; ++i) {
        EXPECT_NEAR(shift(i, 'x'), 0.8, 1e-6) << i;
        EXPECT_NEAR(shift(i, 'y'), -0.2, 1e-6) << i;
        EXPECT_NEAR(shift(i, 'z'), 0.1, 1e-6) << i;
    }

    // Lock-on on a target 2 above the pivot: the camera rises above the
    // shoulder height while the target position handed to the host moves.
    const int settled = P::Lockon + 40;
    EXPECT_GT(shift(settled, 'y'), 0.0);
    EXPECT_NE(rows[settled].Num("tgt_x"), tour[settled].TargetX);
    EXPECT_EQ(rows[settled].Num("tgt_y"), tour[settled].TargetY);

    // Zoom: 0.667 of the offset once the zoom blend is full (distance 6).
    const float t6 = 6.0f / 4.5f * 0.8f + 0.19999999f;
    const int zoomed = P::Deathblow - 1;
    const float c = std::cos(tour[zoomed].Yaw), s = std::sin(tour[zoomed].Yaw);
    EXPECT_NEAR(shift(zoomed, 'y'), -0.2f * t6 * 0.667f, 1e-4);
    EXPECT_NEAR(shift(zoomed, 'x'), (0.8f * c + 0.1f * s) * t6 * 0.667f, 1e-4);

    // The finisher takes the offset away entirely.
    for (char a : {'x', 'y', 'z'}) EXPECT_NEAR(shift(P::DeathblowEnd - 1, a), 0.0, 1e-4) << a;

    // Wall: with retract speed 0 the camera is drawn to 0.4 of its distance
    // from the pivot at once; once free it springs back out.
    auto reach = [&](int i) {
        const HostFrameInput& f = tour[i];
        const double ox = rows[i].Num("out_x") - f.PivotX, oy = rows[i].Num("out_y") - f.PivotY,
                     oz = rows[i].Num("out_z") - f.PivotZ;
        const double hx = f.PosX - f.PivotX, hy = f.PosY - f.PivotY, hz = f.PosZ - f.PivotZ;
        return std::sqrt(ox * ox + oy * oy + oz * oz) / std::sqrt(hx * hx + hy * hy + hz * hz);
    };
    for (int i = P::Wall; i < P::WallEnd; ++i) EXPECT_NEAR(reach(i), 0.4, 0.05) << i;
    EXPECT_GT(reach(P::WallEnd + 30), 0.9);
    EXPECT_GT(reach(P::WallEnd + 1), reach(P::WallEnd - 1));

    // Palanquin: the rig's effect fades out; the host's own position stays.
    for (char a : {'x', 'y', 'z'}) EXPECT_NEAR(shift(P::PalanquinEnd - 1, a), 0.0, 1e-5) << a;
    EXPECT_GT(std::fabs(shift(P::Palanquin + 20, 'x')), 1e-3);

    // Frames without collision calls still get their offset; five calls reach
    // the host's body twice.
    for (int i = P::Odd; i < P::End; ++i)
        EXPECT_EQ(rows[i].Num("coll_n"), tour[i].Collisions == 0 ? 0 : 2) << i;
}

TEST(TraceVanilla, TheHostsOwnCameraIsUnchanged) {
    ScratchFolder dir;
    const std::vector<FTraceRow> rows = PlayTour(dir, false);
    const std::vector<HostFrameInput> tour = BuildTour();
    ASSERT_EQ(rows.size(), tour.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].Num("live"), 0) << i;
        ASSERT_EQ(rows[i].Num("out_w"), 0) << i;
        ExpectFrame(rows[i], VanillaFrame(tour[i]), static_cast<int>(i));
        // The host's own camera has no offset from itself, not even a -0.
        for (const char* c : {"off_right", "off_up", "off_fwd"}) ASSERT_EQ(rows[i].Cells.at(c), "0") << c << " " << i;
        if (HasFailure()) FAIL() << "first mismatch at frame " << i;
    }
}

// Traces are compared byte for byte across systems: "\n" everywhere. The log
// is a text file of its system: "\r\n" on Windows.
TEST(LineEnds, TraceInLineFeedsLogInTheSystemsOwn) {
#ifdef _WIN32
    const std::string logEnd = "\r\n";
#else
    const std::string logEnd = "\n";
#endif
    ScratchFolder dir;
    WriteConfig(dir, "[common]\n");
    WriteFile(dir.File("s.csv"), "dt\n0.1\n0.1\n");
    const FHostExit run = RunHost(dir, WithArgs(PluginArgs()));
    ASSERT_EQ(run.Code, 0) << run.Stderr;

    const std::string trace = ReadFile(dir.File("t.csv"));
    EXPECT_EQ(trace.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
    EXPECT_EQ(trace.back(), '\n');

    const std::string log = ReadFile(dir.File("camrig.log"));
    ASSERT_GE(log.size(), logEnd.size());
    EXPECT_EQ(log.substr(log.size() - logEnd.size()), logEnd);
    std::size_t ends = 0;
    for (std::size_t at = log.find(logEnd); at != std::string::npos; at = log.find(logEnd, at + logEnd.size())) ++ends;
    const auto lineFeeds = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_GE(lineFeeds, 10u);  // a whole installation's report
    EXPECT_EQ(ends, lineFeeds);
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\r')), logEnd.size() == 2 ? ends : 0u);
}

}  // namespace
