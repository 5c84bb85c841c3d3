/*
 * Feeds the scenario's inputs to a fresh model and compares each step with the trace row of the
 * same index, collecting a frame's vector mismatches before it stops.
 */
#include "tests/e2e/model_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kTolerance = 2e-4;

// The prefix picks the columns, so "out" reads out_x, out_y and out_z; a miss on one axis still
// lets the others report.
void ExpectVec(const FTraceRow& row, const std::string& prefix, const ModelVec& v, std::size_t frame) {
    EXPECT_NEAR(row.Num(prefix + "_x"), v.x, kTolerance) << prefix << " frame " << frame;
    EXPECT_NEAR(row.Num(prefix + "_y"), v.y, kTolerance) << prefix << " frame " << frame;
    EXPECT_NEAR(row.Num(prefix + "_z"), v.z, kTolerance) << prefix << " frame " << frame;
}

}  // namespace

void ExpectTraceMatchesModel(const std::vector<FTraceRow>& rows, const std::vector<HostFrameInput>& frames,
                             const ModelSettings& settings, std::size_t from) {
    ASSERT_EQ(rows.size(), frames.size());
    RigModel model(settings);
    // HasFailure covers the whole test so far, so after an earlier failure only the ASSERT checks
    // can end the loop.
    const bool failedBefore = ::testing::Test::HasFailure();
    for (std::size_t i = from; i < rows.size(); ++i) {
        const ModelFrame m = model.Step(frames[i]);
        ASSERT_EQ(rows[i].Num("live"), 1) << "frame " << i;
        ExpectVec(rows[i], "out", m.Out, i);
        ExpectVec(rows[i], "tgt", m.Target, i);
        ExpectVec(rows[i], "track", m.Track, i);
        ASSERT_EQ(rows[i].Has("late_x"), m.HasLate) << i;
        if (m.HasLate) ExpectVec(rows[i], "late", m.Late, i);
        ASSERT_EQ(rows[i].Num("coll_n"), m.CollisionsReached) << "frame " << i;
        // With three calls reached, c0 and c1 are compared and the third is only counted.
        for (unsigned c = 0; c < 2 && c < m.CollisionsReached; ++c) {
            const std::string p = "c" + std::to_string(c);
            ExpectVec(rows[i], p, m.Probe[c], i);
            EXPECT_NEAR(rows[i].Num(p + "_r"), m.ProbeRadius[c], 1e-6) << i;
        }
        if (!failedBefore && ::testing::Test::HasFailure()) FAIL() << "first mismatch at frame " << i;
    }
}
