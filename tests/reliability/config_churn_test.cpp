// config.ini replaced a thousand times while the host plays and the watcher
// reloads: run in the ThreadSanitizer build (label "concurrency") this is
// also the race check of the settings shared between the watcher and the
// detours. Every frame's offset must be made, component by component, of
// values that some written file held: nothing torn, nothing invented.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWrites = 1000;
constexpr int kFrames = 8000;
constexpr int kEasedIn = 60;  // frames until the start-up transition is over

// File i's offset: each component on its own grid, so a value names its file.
float X(int i) { return 0.5f + 0.001f * static_cast<float>(i); }
float Y(int i) { return 0.25f + 0.0005f * static_cast<float>(i); }
float Z(int i) { return -1.0f + 0.0015f * static_cast<float>(i); }

std::string Ini(int i) {
    char text[200];
    std::snprintf(text, sizeof text, "[common]\ntrack-config-changes = true\noffset = %.9g, %.9g, %.9g\n",
                  static_cast<double>(X(i)), static_cast<double>(Y(i)), static_cast<double>(Z(i)));
    return text;
}

// The file index whose component v is (within float rounding of the host's
// arithmetic), or -1.
int Written(double v, float (*grid)(int), double step, double origin) {
    const long i = std::lround((v - origin) / step);
    if (i < 0 || i > kWrites) return -1;
    return std::fabs(v - static_cast<double>(grid(static_cast<int>(i)))) < 2e-6 ? static_cast<int>(i) : -1;
}

TEST(ConfigChurn, AThousandRewritesWhileFramesRunGiveOnlyWrittenValues) {
    ScratchFolder dir;
    WriteConfig(dir, Ini(0));
    std::string scenario = "dt\n";
    for (int i = 0; i < kFrames; ++i) scenario += "0.0166667\n";
    WriteFile(dir.File("s.csv"), scenario);
    TracePipe pipe(dir);
    const FHostProcess host = StartHost(dir, WithArgs({"--plugin", PluginPath(), "--scenario", "s.csv", "--trace", pipe.Name()}));

    std::string trace, line;
    const auto readLines = [&](int n) {
        for (int k = 0; k < n && pipe.ReadLine(line); ++k) trace += line;
    };
    readLines(kEasedIn + 1);
    for (int i = 1; i <= kWrites; ++i) {
        // Whole files only: each version is written aside and renamed in, so
        // a load never sees a half-written file.
        const std::string aside = dir.File("next.ini");
        WriteFile(aside, Ini(i));
#ifdef _WIN32
        // A file the plug-in is reading cannot be replaced: try again, as
        // an editor does.
        std::error_code error;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            fs::rename(aside, dir.File("camrig/config.ini"), error);
            if (!error) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(error) << error.message();
#else
        fs::rename(aside, dir.File("camrig/config.ini"));
#endif
#ifdef _WIN32
        // Windows reports last-write changes only and a rename is none: a
        // write to another file of the folder has the new one read.
        WriteFile(dir.File("camrig/saved"), std::to_string(i));
#endif
        readLines(5);
    }
    readLines(kFrames);
    const FHostExit exit = FinishHost(dir, host);
    ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;
    EXPECT_EQ(exit.Stderr.find("ThreadSanitizer"), std::string::npos) << exit.Stderr;

    const std::vector<FTraceRow> rows = ParseTrace(trace);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrames));
    std::set<int> seen;
    for (int f = kEasedIn; f < kFrames; ++f) {
        const FTraceRow& row = rows[f];
        ASSERT_EQ(row.Num("live"), 1) << f;
        // The host's camera sits at (0, 1.5, -4.5), yaw 0, distance 4.5: the
        // camera is moved by the offset as it stands.
        const int x = Written(row.Num("out_x"), X, 0.001, 0.5);
        const int y = Written(row.Num("out_y") - 1.5, Y, 0.0005, 0.25);
        const int z = Written(row.Num("out_z") + 4.5, Z, 0.0015, -1.0);
        ASSERT_TRUE(x >= 0 && y >= 0 && z >= 0) << "frame " << f << ": " << row.Num("out_x") << ", "
                                                << row.Num("out_y") << ", " << row.Num("out_z");
        seen.insert(x);
    }
    // The rewrites reached the frames, not just the file.
    EXPECT_GT(seen.size(), 1u);
    EXPECT_EQ(*seen.rbegin(), kWrites);
    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    EXPECT_GT(CountPrefix(log, "Reading config file: "), 1);
#ifndef _WIN32
    // On Windows a read can meet the file while it is being replaced; that
    // load fails and keeps what it had, which the frames above allow for.
    EXPECT_EQ(CountLines(log, "An error occurred reading the config file"), 0);
#endif
}

}  // namespace
