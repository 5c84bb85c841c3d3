// The game's next build (simhost_updated): three functions whose built-in
// patterns miss, and the same game played with patterns of the player's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/model_check.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"

namespace {

// Written from the updated functions' own bytes.
constexpr const char* kUpdatedPatterns =
    "[patterns]\n"
    "CameraZoom = 48 89 5C 24 08 57 48 83 EC 20 48 8B FA 48 8B 5A 08 48 85 DB 0F84 9D000000 48 8B 49 10 "
    "E8 ???????? 84 C0\n"
    "CameraAnim = 4C 8B 1D ???????? 41 0FB6 83 99000000 88 01 41 8B 83 88000000 89 02 41 0FB6 83 9A000000 "
    "41 88 00 41 8B 83 8C000000 41 89 01\n"
    "PivotInterp = 48 83 EC 48 0F 57 ED F3 41 0F10 60 04 F3 0F10 05 ???????? 0F2F C4 76 0E 0F57 C0 48 8B C2 "
    "0F29 02 48 83 C4 48\n";

// Each name serves twice: as the key in kUpdatedPatterns and as the row name inside the expected
// log lines. The order is free, because both tests search the log from its start for each row.
constexpr const char* kChangedRows[] = {"PivotInterp", "CameraAnim", "CameraZoom"};

// Plays the tour on the updated host in dir, replaces log with the plug-in's messages and returns
// the parsed trace.
std::vector<FTraceRow> PlayTour(const ScratchFolder& dir, const std::string& ini, std::vector<std::string>& log) {
    WriteConfig(dir, ini);
    WriteFile(dir.File("s.csv"), ScenarioCsv(BuildTour()));
    FHostOptions options = WithArgs(PluginArgs());
    options.Program = SimhostUpdatedPath();
    const FHostExit run = RunHost(dir, options);
    // Only an EXPECT: a fatal assertion cannot be used in a function that returns a value. The log
    // and trace are still read after a bad exit, so the caller's checks run too.
    EXPECT_EQ(run.Code, 0) << run.Stderr;
    log = LogMessages(ReadFile(dir.File("camrig.log")));
    return ParseTrace(ReadFile(dir.File("t.csv")));
}

TEST(UpdatedGame, BuiltInPatternsMissThreeRowsAndEachSaysWhatIsLost) {
    ScratchFolder dir;
    std::vector<std::string> log;
    PlayTour(dir, "[common]\ntracking-speed-multiplier = 0.5\npattern-retry-seconds = 0\n", log);
    // The multiplier of 0.5 brings in PivotInterp, so eight rows are tried; three miss, which
    // leaves 8 - 3 = 5.
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 5);
    for (const char* row : kChangedRows) {
        const std::string failure = std::string("Cannot create hook: ") + row + " PATTERN_NOT_FOUND";
        std::size_t i = 0;
        while (i < log.size() && log[i] != failure) ++i;
        // Fails both when the failure line is absent (i equals the size) and when it is the last
        // line, with no explanation after it; it also keeps log[i + 1] in range.
        ASSERT_LT(i + 1, log.size()) << failure;
        EXPECT_EQ(log[i + 1].rfind(std::string("Without ") + row + ": ", 0), 0u) << log[i + 1];
        EXPECT_NE(log[i + 1].find("camrig-guide.txt"), std::string::npos) << log[i + 1];
    }
    EXPECT_EQ(CountPrefix(log, "Without "), 3);
}

TEST(UpdatedGame, PatternsFromTheConfigHookEveryRowAndTheTraceMatchesTheModel) {
    ScratchFolder dir;
    std::vector<std::string> log;
    // The [common] keys must come first: kUpdatedPatterns opens its own [patterns] section, and
    // keys placed after it would belong there.
    const std::string ini = std::string("[common]\ntracking-speed-multiplier = 0.5\nlog-settings = true\n") +
                            kUpdatedPatterns;
    const std::vector<FTraceRow> rows = PlayTour(dir, ini, log);
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 8);
    EXPECT_EQ(CountPrefix(log, "Cannot create hook: "), 0);
    EXPECT_EQ(CountPrefix(log, "Without "), 0);
    for (const char* row : kChangedRows) {
        const std::string found = std::string("Found ") + row + " by its pattern from config.ini [patterns]";
        std::size_t i = 0;
        while (i < log.size() && log[i] != found) ++i;
        ASSERT_LT(i + 1, log.size()) << found;
        // The built-in pattern's search ran to the end first.
        std::size_t search = i;
        while (search > 0 && log[search].rfind("Searching for pattern: ", 0) != 0) --search;
        // The walk back stops at the search that found the row, or at 0 if there was none. Either
        // way log[search - 1] needs an index above 0.
        ASSERT_GT(search, 0u);
        EXPECT_EQ(log[search - 1], "Reached end of scannable memory.") << row;
        EXPECT_EQ(log[i + 1].rfind(std::string("Created hook: ") + row + " ", 0), 0u) << log[i + 1];
        // The start-up report, written before the installer runs, lists it.
        EXPECT_EQ(CountPrefix(log, std::string("Settings: [patterns] ") + row + " = "), 1) << row;
    }
    EXPECT_EQ(CountLines(log, "Settings: everything in the file has its effect"), 1);
    ModelSettings settings;
    // Must equal the multiplier in ini above, or the model and the trace would part.
    settings.TrackingSpeedMultiplier = 0.5f;
    ExpectTraceMatchesModel(rows, BuildTour(), settings);
}

}  // namespace
