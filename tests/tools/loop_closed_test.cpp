// A game update's loop closed end to end with the real programs: the build
// check of the game's next build (simhost_updated, read as a file) names the
// rows whose built-in patterns miss, with candidates; the [patterns] block it
// proposes, put into the config as it stands, makes the plug-in hook every
// row in the running game, and the trace matches the rig model. The same
// test runs on the ELF hosts here and on the PE hosts under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/model_check.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/trace_rows.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

constexpr const char* kChangedRows[] = {"PivotInterp", "CameraAnim", "CameraZoom"};

struct FCheckOutput {
    int Code = -1;
    std::vector<std::string> Lines;
};

// Runs camrig-check in folder with its stdout in a file there.
FCheckOutput RunCheckProgram(const ScratchFolder& folder, const std::string& args) {
    const std::string out = folder.File("check.out");
    std::string command = "\"" + std::string(CAMRIG_CHECK_PROGRAM) + "\" " + args + " > \"" + out + "\"";
#if defined(_WIN32)
    command = "\"" + command + "\"";  // cmd takes off one pair of quotes around the whole
#endif
    const int status = std::system(command.c_str());
    FCheckOutput result;
#if defined(_WIN32)
    result.Code = status;
#else
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    result.Lines = ReadLines(out);
    return result;
}

// The output's lines from the row's header to the next row's.
std::vector<std::string> RowBlock(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> block;
    bool in = false;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] != ' ') in = line.rfind(name + ": ", 0) == 0;
        if (in) block.push_back(line);
    }
    return block;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(LoopClosed, TheBuildCheckProposalsHookEveryRowOfTheNextBuild) {
    ScratchFolder dir;
    const std::string game = std::string("\"") + SimhostUpdatedPath() + "\"";

    const FCheckOutput before = RunCheckProgram(dir, "--game " + game);
    EXPECT_EQ(before.Code, 1);
    ASSERT_FALSE(before.Lines.empty());
    EXPECT_EQ(before.Lines.back().rfind("5 of 8 hooks found; lost: ", 0), 0u) << before.Lines.back();
    std::string patterns;
    bool in = false;
    for (const std::string& line : before.Lines) {
        if (line == "[patterns]") in = true;
        if (line.rfind("size: ", 0) == 0) in = false;
        if (in) patterns += line + "\n";
    }
    for (const char* row : kChangedRows) {
        const std::vector<std::string> block = RowBlock(before.Lines, row);
        EXPECT_TRUE(HasPrefix(block, "  not found")) << row;
        EXPECT_TRUE(HasPrefix(block, "    RVA 0x")) << row;
        EXPECT_NE(patterns.find("\n" + std::string(row) + " = "), std::string::npos) << row << "\n" << patterns;
    }

    // PivotInterp is only hooked when a tracking multiplier asks for it.
    WriteConfig(dir, "[common]\ntracking-speed-multiplier = 0.5\n" + patterns);
    const FCheckOutput after =
        RunCheckProgram(dir, "--game " + game + " \"" + (dir.Path() / "camrig" / "config.ini").string() + "\"");
    EXPECT_EQ(after.Code, 0);
    ASSERT_FALSE(after.Lines.empty());
    EXPECT_EQ(after.Lines.back(), "8 of 8 hooks found");

    WriteFile(dir.File("s.csv"), ScenarioCsv(BuildTour()));
    FHostOptions options = WithArgs(PluginArgs());
    options.Program = SimhostUpdatedPath();
    const FHostExit run = RunHost(dir, options);
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 8);
    EXPECT_EQ(CountPrefix(log, "Cannot create hook: "), 0);
    for (const char* row : kChangedRows) {
        EXPECT_EQ(CountLines(log, std::string("Found ") + row + " by its pattern from config.ini [patterns]"), 1)
            << row;
    }
    ModelSettings settings;
    settings.TrackingSpeedMultiplier = 0.5f;
    ExpectTraceMatchesModel(ParseTrace(ReadFile(dir.File("t.csv"))), BuildTour(), settings);
}

}  // namespace
