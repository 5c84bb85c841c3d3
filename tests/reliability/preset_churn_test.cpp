// The next-preset key pressed again and again while config.ini is rewritten
// and the watcher reloads it: loads run one at a time (each report whole,
// after its own "Reading config file" line) and every frame holds the offset
// of a file that was read. In the ThreadSanitizer build (label
// "concurrency") it is also the race check of the preset worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 300;   // 3 s at 0.01 s, played in real time
constexpr int kEasedIn = 60;   // past the start-up easing
constexpr int kRewrites = 60;

std::string Ini(double x) {
    return "[common]\ntrack-config-changes = true\nlog-settings = true\noffset = " + std::to_string(x) +
           ", 0, 0\n[controls]\nnext-preset-key = F7\npresets = a.ini, b.ini, config.ini\n";
}

bool Closing(const std::string& line) {
    return line == "Settings: everything in the file has its effect" ||
           line.find(" in the file had no effect, or not the one written") != std::string::npos;
}

TEST(PresetChurn, PressesDuringReloadsLoadOneFileAtATime) {
    ScratchFolder dir;
    WriteConfig(dir, Ini(0.8));
    WriteFile(dir.File("camrig/a.ini"), "[common]\nlog-settings = true\noffset = 0.3, 0, 0\n");
    WriteFile(dir.File("camrig/b.ini"), "[common]\nlog-settings = true\noffset = 0.6, 0, 0\n");
    std::string scenario = "dt,keys\n";
    for (int i = 0; i < kFrames; ++i) scenario += std::string("0.01,") + (i % 10 < 2 ? "F7" : "") + "\n";
    WriteFile(dir.File("s.csv"), scenario);
    const FHostProcess host = StartHost(dir, WithArgs(PluginArgs({"--realtime"})));
    for (int i = 0; i < kRewrites; ++i) {
        WriteFile(dir.File("next.ini"), Ini(0.8));
        fs::rename(dir.File("next.ini"), dir.File("camrig/config.ini"));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const FHostExit exit = FinishHost(dir, host);
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;
    EXPECT_EQ(exit.Stderr.find("ThreadSanitizer"), std::string::npos) << exit.Stderr;

    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrames));
    std::set<long> seen;
    for (int f = kEasedIn; f < kFrames; ++f) {
        const double x = rows[f].Num("out_x");
        const long tenths = std::lround(x * 10);
        ASSERT_NEAR(x, tenths / 10.0, 1e-6) << "frame " << f;
        ASSERT_TRUE(tenths == 3 || tenths == 6 || tenths == 8) << "frame " << f << ": " << x;
        seen.insert(tenths);
    }
    EXPECT_GT(seen.size(), 1u);

    // Each load: its "Reading config file" line, the report of that file,
    // whole, and nothing of another load in between. (Other threads' lines,
    // the installer's, may fall anywhere.)
    std::vector<std::string> log;
    for (const std::string& line : LogMessages(ReadFile(dir.File("camrig.log")))) {
        for (const char* prefix : {"Reading config file: ", "Settings: ", "Next preset: "}) {
            if (line.rfind(prefix, 0) == 0) log.push_back(line);
        }
    }
    int loads = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("Reading config file: ", 0) != 0) continue;
        ++loads;
        const std::string file = log[i].substr(std::string("Reading config file: ").size());
        ASSERT_LT(i + 1, log.size());
        EXPECT_NE(log[i + 1].find("settings from " + file), std::string::npos) << log[i + 1];
        std::size_t j = i + 1;
        while (j < log.size() && log[j].rfind("Settings: ", 0) == 0 && !Closing(log[j])) ++j;
        ASSERT_LT(j, log.size()) << "the report after line " << i << " has no end";
        EXPECT_TRUE(Closing(log[j])) << log[j];
    }
    EXPECT_GT(CountPrefix(log, "Next preset: "), 5);
    EXPECT_GT(loads, CountPrefix(log, "Next preset: "));
}

}  // namespace
