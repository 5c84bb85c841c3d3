// The plug-in's start-up and installation as its log shows it, in the real
// host process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Parsing stops at the first character that is not a hex digit, so text after the address does no
// harm. Text with no number gives 0.
unsigned long long Hex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

struct RowCase {
    const char* Name;
    const char* Ini;
    // Whether the log should hold the PivotInterp row, which is expected once either tracking
    // multiplier differs from 1.
    bool PivotRow;
};

const RowCase kRowCases[] = {
    {"defaults", "[common]\n", false},
    {"tracking", "[common]\ntracking-speed-multiplier = 0.5\n", true},
    {"lockon_tracking", "[common]\ntracking-speed-multiplier-lockon = 2\n", true},
};

class StartupLog : public ::testing::TestWithParam<RowCase> {};

// A single cursor walks the log from the third line to the end, so a missing, extra or swapped
// line fails at the row where it occurs.
TEST_P(StartupLog, EveryRowIsSearchedFoundAndHookedInTableOrder) {
    ScratchFolder dir;
    WriteConfig(dir, GetParam().Ini);
    WriteFile(dir.File("s.csv"), "dt\n0.1\n0.1\n");
    const FHostExit run = RunHost(dir, WithArgs({"--plugin", PluginPath(), "--scenario", "s.csv"}));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    ASSERT_GE(log.size(), 3u);

    EXPECT_EQ(log[0], "Reading config file: camrig\\config.ini");
    ASSERT_TRUE(StartsWith(log[1], "Base module address: ")) << log[1];
    // 21 is the length of the prefix; the numbers passed to substr further down are prefix lengths
    // too and must change with the log's wording.
    const unsigned long long base = Hex(log[1].substr(21));

    // Order matters here: PivotInterp, when present, sits between LockonState and CameraAnim.
    std::vector<std::string> rows{"CameraTick", "TargetPosition", "LockonState"};
    if (GetParam().PivotRow) rows.push_back("PivotInterp");
    for (const char* r : {"CameraAnim", "CameraZoom", "Collision", "Palanquin"}) rows.push_back(r);

    std::size_t at = 2;
    std::string detoured;
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        ASSERT_LT(at, log.size());
        EXPECT_TRUE(StartsWith(log[at++], "Searching for pattern: ")) << log[at - 1];
        int regions = 0;
        while (at < log.size() && StartsWith(log[at], "Checking region: ")) ++at, ++regions;
        EXPECT_GE(regions, 1);
        ASSERT_LT(at, log.size());
        ASSERT_TRUE(StartsWith(log[at], "Found signature at ")) << log[at];
        const unsigned long long found = Hex(log[at++].substr(19));
        unsigned long long target = found;
        // This signature leads to a call, 14 bytes past the match, and the hook goes on the
        // function being called. The other rows are hooked at the match itself.
        if (row == "CameraTick") {
            ASSERT_TRUE(StartsWith(log[at], "Decoding call: ")) << log[at];
            EXPECT_EQ(Hex(log[at++].substr(15)), found + 14);
            ASSERT_TRUE(StartsWith(log[at], "Call target: ")) << log[at];
            target = Hex(log[at++].substr(13));
            EXPECT_GT(target, found);  // the call site calls forward
        }
        const std::string created = "Created hook: " + row + " ";
        ASSERT_TRUE(StartsWith(log[at], created)) << log[at];
        const std::string rest = log[at++].substr(created.size());
        EXPECT_EQ(Hex(rest), target);
        char offset[64];
        // The log gives the address relative to the module as well: base 0x140000000 and target
        // 0x140001230 give (base+0x1230).
        std::snprintf(offset, sizeof offset, "(base+%#llx)", target - base);
        EXPECT_NE(rest.find(offset), std::string::npos) << rest;
        // Collects the names in hook order, to be compared below with the list the host prints
        // itself.
        detoured += (detoured.empty() ? "" : " ") + row;
    }

    // Then only first-call lines, one per detour that the frames entered.
    std::vector<std::string> firstCalls;
    for (; at < log.size(); ++at) {
        ASSERT_TRUE(StartsWith(log[at], "First hook call: ")) << log[at];
        const auto name = log[at].find(" hk_");
        ASSERT_NE(name, std::string::npos);
        firstCalls.push_back(log[at].substr(name + 1, log[at].find(',') - name - 1));
    }
    // The order in which a frame enters the detours, which is not the table order: the target and
    // collision hooks come last. Zoom and palanquin are absent because this scenario uses neither.
    std::vector<std::string> expected{"hk_CameraUpdate", "hk_LockonState", "hk_CamAnim"};
    if (GetParam().PivotRow) expected.push_back("hk_PivotInterp");
    expected.insert(expected.end(), {"hk_TargetPos", "hk_Collision"});
    EXPECT_EQ(firstCalls, expected);

    // The closing newline makes the match cover the end of the list, so an additional detour at
    // the end would fail.
    EXPECT_NE(run.Stderr.find("simhost: detoured: " + detoured + "\n"), std::string::npos) << run.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Rows, StartupLog, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Zoom and palanquin detours log their first call in the first frame that
// calls them, and only then.
TEST(StartupLog, ModeDetoursLogTheirFirstCallOnce) {
    ScratchFolder dir;
    WriteConfig(dir, "[common]\n");
    // Zoom is on in three frames and palanquin in two, so a detour that logged each call would be
    // counted more than once below.
    WriteFile(dir.File("s.csv"), "zoom,palanquin\n0,0\n1,0\n1,1\n1,1\n");
    ASSERT_EQ(RunHost(dir, WithArgs({"--plugin", PluginPath(), "--scenario", "s.csv"})).Code, 0);
    int zoom = 0, palanquin = 0;
    for (const std::string& line : LogMessages(ReadFile(dir.File("camrig.log")))) {
        zoom += line.find(" hk_CamZoom, arguments: ") != std::string::npos;
        palanquin += line.find(" hk_Palanquin, arguments: ") != std::string::npos;
    }
    EXPECT_EQ(zoom, 1);
    EXPECT_EQ(palanquin, 1);
}

}  // namespace
