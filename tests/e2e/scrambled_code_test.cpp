// A packed game: its camera code is scrambled while the plug-in loads and
// restored later, while the game is already running. The plug-in's later
// looks find every row then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/model_check.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"

namespace {

constexpr const char* kRows[] = {"CameraTick", "TargetPosition", "LockonState", "CameraAnim",
                                 "CameraZoom", "Collision",      "Palanquin"};

TEST(ScrambledCode, LaterLooksHookEveryRowAndTheTraceMatchesTheModelFromThen) {
    ScratchFolder dir;
    WriteConfig(dir, "[common]\n");
    // The tour's walk, before its lock-on: 4 s of frames at their own pace.
    std::vector<HostFrameInput> frames = BuildTour();
    frames.resize(240);
    WriteFile(dir.File("s.csv"), ScenarioCsv(frames));
    const FHostExit run = RunHost(dir, WithArgs(PluginArgs({"--scrambled-code", "1000", "--no-wait", "--realtime"})));
    ASSERT_EQ(run.Code, 0) << run.Stderr;

    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    for (const char* row : kRows) {
        SCOPED_TRACE(row);
        // The first look's report stands as it is without later looks.
        const std::string missing = std::string("Cannot create hook: ") + row + " PATTERN_NOT_FOUND";
        std::size_t i = 0;
        while (i < log.size() && log[i] != missing) ++i;
        ASSERT_LT(i, log.size());
        EXPECT_EQ(log[i - 1], "Reached end of scannable memory.");
        // Then a later look: one line saying so, then the row's own lines.
        const std::string later = std::string("Found ") + row + " on a later look (look ";
        while (i < log.size() && log[i].rfind(later, 0) != 0) ++i;
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1].rfind("Searching for pattern: ", 0), 0u) << log[i + 1];
        while (i < log.size() && log[i].rfind("Created hook: ", 0) != 0 && log[i].rfind("Cannot", 0) != 0) ++i;
        ASSERT_LT(i, log.size());
        EXPECT_EQ(log[i].rfind(std::string("Created hook: ") + row + " ", 0), 0u) << log[i];
    }
    EXPECT_EQ(CountPrefix(log, "Looking again for "), 1);
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 7);
    EXPECT_NE(run.Stderr.find("detoured: CameraTick TargetPosition LockonState CameraAnim CameraZoom Collision "
                              "Palanquin"),
              std::string::npos)
        << run.Stderr;

    // Vanilla frames until the hooks went in, every frame live from then on.
    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), frames.size());
    std::size_t first = 0;
    while (first < rows.size() && rows[first].Num("live") != 1) {
        EXPECT_NEAR(rows[first].Num("out_x"), VanillaFrame(frames[first]).Out.x, 1e-6) << first;
        ++first;
    }
    ASSERT_GT(first, 0u) << "the hooks were in before the first frame";
    ASSERT_LT(first + 60, rows.size()) << "the hooks came too late for a second of live frames";
    ExpectTraceMatchesModel(rows, frames, ModelSettings{}, first);
}

}  // namespace
