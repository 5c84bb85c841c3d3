// Frames whose time step or camera values are not finite numbers: the frame
// passes the host's values through and play goes on from the last good state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e/rig_model.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/trace_rows.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct FBadFrame {
    const char* Name;
    // Changes a few fields of an otherwise good frame, so a case shows the effect of just those
    // values.
    std::function<void(HostFrameInput&)> Spoil;
};

const FBadFrame kBadFrames[] = {
    {"dt_nan", [](HostFrameInput& f) { f.Dt = kNaN; }},
    {"dt_inf", [](HostFrameInput& f) { f.Dt = kInf; }},
    {"dt_minus_inf_with_hit", [](HostFrameInput& f) { f.Dt = -kInf, f.Hit = true; }},
    {"yaw_nan", [](HostFrameInput& f) { f.Yaw = kNaN; }},
    {"distance_inf", [](HostFrameInput& f) { f.Distance = kInf; }},
    {"pivot_nan_with_hit", [](HostFrameInput& f) { f.PivotY = kNaN, f.Hit = true; }},
    {"position_nan", [](HostFrameInput& f) { f.PosX = kNaN; }},
    {"camera_nan_without_collisions", [](HostFrameInput& f) { f.Yaw = kNaN, f.Collisions = 0; }},
    {"target_nan", [](HostFrameInput& f) { f.TargetZ = kNaN; }},
    {"fraction_nan_on_a_hit", [](HostFrameInput& f) { f.Hit = true, f.Fraction = kNaN; }},
    {"everything_nan",
     [](HostFrameInput& f) {
         // Covers several inputs at once, to show that recovery does not depend on the rest of the
         // frame being finite.
         f.Dt = f.PosY = f.PivotX = f.Yaw = f.Distance = f.TargetX = f.Fraction = kNaN;
         f.Hit = true;
     }},
};

// Walking, then locked on, with the bad frames inside the lock-on (frames
// 50 to 52) and one more in the easing after it ends (frame 90).
std::vector<HostFrameInput> Play(const FBadFrame& bad) {
    // The phases overlap on purpose: lock-on covers frames 30 to 79 and zoom 40 to 69, so frames
    // 50 to 52 are spoilt with both active, and the hits at 100 to 109 come after the last bad
    // frame.
    std::vector<HostFrameInput> frames(130);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        HostFrameInput& f = frames[i];
        f.Dt = 1.0f / 60.0f;
        f.Yaw = 0.02f * static_cast<float>(i);
        f.PivotZ = 0.05f * static_cast<float>(i);
        f.PosZ = f.PivotZ - 4.5f;
        f.Target = f.Lockon = i >= 30 && i < 80;
        f.TargetX = 2.0f, f.TargetY = 3.0f, f.TargetZ = f.PivotZ + 6.0f;
        f.Zoom = i >= 40 && i < 70;
        f.Hit = i >= 100 && i < 110, f.Fraction = 0.5f;
        // Frames 1, 5, 9 and so on. Frame 53, the first good one after the bad run, is among them,
        // so the late target is checked right at the recovery.
        f.LateTarget = i % 4 == 1;
        // Comes last, so that the values set above do not overwrite the spoilt ones.
        if ((i >= 50 && i < 53) || i == 90) bad.Spoil(f);
    }
    return frames;
}

// Compares one traced number with the model's. NaN needs its own test because it equals nothing,
// and an infinity must match exactly, sign included.
void ExpectClose(double got, float want, const std::string& what) {
    if (!std::isfinite(want)) {
        EXPECT_EQ(std::isnan(got), std::isnan(want)) << what << ": " << got;
        if (!std::isnan(want)) {
            EXPECT_EQ(got, want) << what;
        }
        return;
    }
    // The tolerance grows with the value: 0.01 for a wanted 50, but not below 0.0002 for values
    // within 1 of zero.
    EXPECT_NEAR(got, want, 2e-4 * std::max(1.0, std::fabs(static_cast<double>(want)))) << what;
}

void ExpectVec(const FTraceRow& row, const std::string& prefix, const ModelVec& v, const std::string& at) {
    ExpectClose(row.Num(prefix + "_x"), v.x, prefix + "_x" + at);
    ExpectClose(row.Num(prefix + "_y"), v.y, prefix + "_y" + at);
    ExpectClose(row.Num(prefix + "_z"), v.z, prefix + "_z" + at);
}

bool FiniteOut(const FTraceRow& row) {
    for (const char* c : {"out_x", "out_y", "out_z", "tgt_x", "tgt_z", "track_x", "track_z"})
        if (!std::isfinite(row.Num(c))) return false;
    return true;
}

// One bad frame under one configuration. Config goes to the plug-in and Settings to the model, so
// both must describe the same values.
struct FNaNCase {
    FBadFrame Bad;
    const char* Config;
    ModelSettings Settings;
};

// The same numbers as kBusyIni, in the model's form; a change to one needs the same change in the
// other, or the model and the plug-in drift apart.
ModelSettings Busy() {
    ModelSettings s;
    s.InterpolationSpeed = 6.0f;
    s.TrackingSpeedMultiplier = 0.5f;
    s.TrackingSpeedMultiplierLockon = 0.7f;
    s.DynamicYOffset = 1.0f;
    s.RetractSpeed = 8.0f;
    s.SpringbackSpeed = 4.0f;
    return s;
}

constexpr const char* kBusyIni =
    "[common]\ninterpolation-speed = 6\ntracking-speed-multiplier = 0.5\ntracking-speed-multiplier-lockon = 0.7\n"
    "[lock-on]\ndynamic-y-offset = 1\n[collision]\nretract-speed = 8\nspringback-speed = 4\n";

// Eleven bad frames under two configurations make 22 cases. FNaNCase holds its own copy of the bad
// frame.
std::vector<FNaNCase> Cases() {
    std::vector<FNaNCase> cases;
    for (const FBadFrame& bad : kBadFrames) {
        cases.push_back({bad, "[common]\n", ModelSettings{}});
        cases.push_back({bad, kBusyIni, Busy()});
    }
    return cases;
}

class NaNFrame : public ::testing::TestWithParam<FNaNCase> {};

TEST_P(NaNFrame, PassesTheHostsValuesAndPlayGoesOnFromTheLastGoodState) {
    const std::vector<HostFrameInput> frames = Play(GetParam().Bad);
    ScratchFolder dir;
    WriteConfig(dir, GetParam().Config);
    WriteFile(dir.File("s.csv"), ScenarioCsv(frames));
    const FHostExit run = RunHost(dir, WithArgs(PluginArgs()));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), frames.size());

    // The model carries state from frame to frame, so it takes one Step per frame, in order, with
    // the bad frames included.
    RigModel model(GetParam().Settings);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ModelFrame m = model.Step(frames[i]);
        const std::string at = " in frame " + std::to_string(i);
        ASSERT_EQ(rows[i].Num("live"), m.Live ? 1 : 0) << at;
        ExpectVec(rows[i], "out", m.Out, at);
        ExpectVec(rows[i], "tgt", m.Target, at);
        ExpectVec(rows[i], "track", m.Track, at);
        if (m.HasLate) ExpectVec(rows[i], "late", m.Late, at);
        ASSERT_EQ(rows[i].Num("coll_n"), m.CollisionsReached) << at;
        // The trace has columns for the first two probes, while coll_n may count more.
        for (unsigned k = 0; k < 2 && k < m.CollisionsReached; ++k) {
            ExpectVec(rows[i], "c" + std::to_string(k), m.Probe[k], at);
            ExpectClose(rows[i].Num("c" + std::to_string(k) + "_r"), m.ProbeRadius[k], "radius" + at);
        }
        // The helpers use EXPECT, which lets the loop go on. Stopping here reports the first wrong
        // frame and not the many that follow from it.
        if (HasFailure()) FAIL() << "first mismatch at frame " << i;
        // Once the bad frames are over, every frame is the rig's and finite.
        if ((i >= 53 && i < 90) || i > 90) {
            // Independent of the model: even if model and plug-in agreed on a NaN, a frame after
            // the bad ones has to be live and finite.
            ASSERT_EQ(rows[i].Num("live"), 1) << at;
            ASSERT_TRUE(FiniteOut(rows[i])) << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, NaNFrame, ::testing::ValuesIn(Cases()), [](const auto& info) {
    // The suffix is worked out from the settings, so it tells the two configurations apart just as
    // long as the default speed is not above 0; equal names would clash.
    return std::string(info.param.Bad.Name) + (info.param.Settings.InterpolationSpeed > 0 ? "_busy" : "_defaults");
});

// Without the model: a frame with a NaN time step slipped in between two
// frames leaves no trace in the frames after it.
TEST(NaNFrame, AnInsertedNaNTimeStepFrameChangesNothingAfterIt) {
    std::vector<HostFrameInput> frames = Play(FBadFrame{"none", [](HostFrameInput&) {}});
    std::vector<HostFrameInput> spoilt = frames;
    // From back to front, so that an insertion does not move the places still to come. In the
    // finished list the extra frames sit at 62, 31 and 5, since 60 is pushed back by two later
    // insertions and 30 by one.
    for (std::size_t at : {60u, 30u, 5u}) {
        // A copy of the frame before: the host's own carried state (its
        // lock-on flag) is then the same as without the extra frame.
        HostFrameInput copy = spoilt[at - 1];
        copy.Dt = kNaN;
        spoilt.insert(spoilt.begin() + static_cast<std::ptrdiff_t>(at), copy);
    }
    auto play = [](const std::vector<HostFrameInput>& scenario) {
        ScratchFolder dir;
        WriteConfig(dir, kBusyIni);
        WriteFile(dir.File("s.csv"), ScenarioCsv(scenario));
        EXPECT_EQ(RunHost(dir, WithArgs(PluginArgs())).Code, 0);
        return ParseTrace(ReadFile(dir.File("t.csv")));
    };
    std::vector<FTraceRow> clean = play(frames), withNaN = play(spoilt);
    ASSERT_EQ(withNaN.size(), clean.size() + 3);
    // Again from back to front, so that erasing a row leaves the smaller indices valid.
    for (std::size_t at : {62u, 31u, 5u}) {
        EXPECT_EQ(withNaN[at].Num("live"), 0) << at;
        withNaN.erase(withNaN.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (std::size_t i = 0; i < clean.size(); ++i) {
        // Row numbers differ after the first extra frame, so they are left out. The time column
        // stays in, which means that a NaN step must not advance scenario time.
        clean[i].Cells.erase("frame");
        withNaN[i].Cells.erase("frame");
        // Cells are compared as text with no tolerance, so even a difference in the last printed
        // digit counts as a trace of the extra frame.
        ASSERT_EQ(withNaN[i].Cells, clean[i].Cells) << "frame " << i;
    }
}

}  // namespace
