// simhost's own contract: command line, scenario errors, trace format.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_run.h"
#include "tests/support/trace_rows.h"

namespace {

struct BadInput {
    const char* Name;
    const char* Scenario;
    std::vector<std::string> Args;
    const char* Message;
};

const BadInput kBadInputs[] = {
    {"unknown_column", "dt,speed\n0.1,2\n", {"--scenario", "s.csv"}, "s.csv:1: column 2: unknown column \"speed\""},
    {"malformed_number", "# c\ndt,yaw\n\n0.1,1.2.3\n", {"--scenario", "s.csv"},
     "s.csv:4: column 2 (yaw): malformed number \"1.2.3\""},
    {"flag_not_0_or_1", "hit\n0\n2\n", {"--scenario", "s.csv"}, "s.csv:3: column 1 (hit): a flag is 0 or 1"},
    {"wrong_cell_count", "dt,yaw\n0.1\n", {"--scenario", "s.csv"}, "s.csv:2: 1 cells"},
    {"missing_scenario", "", {"--scenario", "absent.csv"}, "absent.csv: cannot read"},
    {"plugin_not_loadable", "dt\n0.1\n", {"--plugin", "absent.so", "--scenario", "s.csv"},
     "cannot load plug-in absent.so"},
    {"no_scenario_option", "", {}, "--scenario is required"},
    {"bad_repeat", "dt\n0.1\n", {"--scenario", "s.csv", "--repeat", "x"}, "--repeat"},
};

class HostBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(HostBadInput, ExitsWithTwoAndSaysWhere) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), GetParam().Scenario);
    const FHostExit run = RunHost(dir, WithArgs(GetParam().Args));
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Stderr.find(GetParam().Message), std::string::npos) << run.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HostTrace, HeaderDefaultsEmptyCellsAndRepeat) {
    ScratchFolder dir;
    // A time step below zero still reaches PivotInterp's body: the speeds exist.
    WriteFile(dir.File("s.csv"), "collisions,late_target,fraction,hit,dt\n1,1,,,-0.5\n0,0,0.5,1,\n3,0,0.5,1,\n");
    const FHostExit run = RunHost(dir, WithArgs({"--scenario", "s.csv", "--trace", "t.csv", "--repeat", "2"}));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::string text = ReadFile(dir.File("t.csv"));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "frame,live,out_x,out_y,out_z,out_w,tgt_x,tgt_y,tgt_z,late_x,late_y,late_z,track_x,track_y,track_z,"
              "coll_n,c0_x,c0_y,c0_z,c0_r,c1_x,c1_y,c1_z,c1_r");
    const std::vector<FTraceRow> rows = ParseTrace(text);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5].Num("frame"), 5);
    for (int round = 0; round < 2; ++round) {
        const FTraceRow* r = &rows[3 * round];
        // One call and a late target: c0 only, late present, the defaults.
        EXPECT_EQ(r[0].Cells.at("out_z"), "-4.5");
        EXPECT_EQ(r[0].Cells.at("c0_r"), "0.200000003");
        EXPECT_EQ(r[0].Num("coll_n"), 1);
        EXPECT_FALSE(r[0].Has("c1_x"));
        EXPECT_TRUE(r[0].Has("late_x"));
        EXPECT_EQ(r[0].Num("track_y"), 6);
        // No call: no probe, and a hit cannot retract anything.
        EXPECT_EQ(r[1].Num("coll_n"), 0);
        EXPECT_FALSE(r[1].Has("c0_x"));
        EXPECT_FALSE(r[1].Has("late_x"));
        EXPECT_EQ(r[1].Num("out_z"), -4.5);
        // A hit on the third call: the host's own retraction to half way.
        EXPECT_EQ(r[2].Num("coll_n"), 3);
        EXPECT_EQ(r[2].Num("out_z"), -2.25);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k].Num("live"), 0);
    }
}

}  // namespace
