// The player's machine getting in the way: a log that cannot be written, and
// the config folder deleted while the watcher waits on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

namespace fs = std::filesystem;

std::string Frames(int n) {
    std::string s = "dt\n";
    for (int i = 0; i < n; ++i) s += "0.0166667\n";
    return s;
}

TEST(HostileEnvironment, LogThatCannotBeOpenedLeavesThePluginWorking) {
    ScratchFolder dir;
    // A folder where the log file should be: every open of it fails, even
    // for root, who ignores permission bits.
    fs::create_directory(dir.File("camrig.log"));
    WriteConfig(dir, "[common]\noffset = 0.3, 0.5, -0.2\n");
    WriteFile(dir.File("s.csv"), Frames(60));
    // The user's own data folder, where such a run's log goes instead. Wine
    // gives every new process its profile's LOCALAPPDATA (inside the test's
    // own prefix), so there the host's is the test's.
    FHostOptions options = WithArgs(PluginArgs());
#if defined(_WIN32)
    const char* localAppData = std::getenv("LOCALAPPDATA");
    ASSERT_NE(localAppData, nullptr);
    const fs::path fallback = fs::path(localAppData) / "camrig" / "camrig.log";
    fs::remove(fallback);
#else
    fs::create_directory(dir.File("user-data"));
    options.ExtraEnv.push_back("XDG_STATE_HOME=" + dir.File("user-data"));
    const fs::path fallback = fs::path(dir.File("user-data")) / "camrig" / "camrig.log";
#endif
    const FHostExit exit = RunHost(dir, options);
    ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;
    EXPECT_TRUE(fs::is_empty(dir.File("camrig.log")));
    const std::vector<std::string> log = LogMessages(ReadFile(fallback));
#if defined(_WIN32)
    fs::remove(fallback);
#endif
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("This log is not in the game folder: cannot create ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("camrig.log (error 5: access denied)"), std::string::npos) << log[0];
    EXPECT_EQ(log[1], "Reading config file: camrig\\config.ini");

    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), 60u);
    for (const FTraceRow& row : rows) EXPECT_EQ(row.Num("live"), 1);
    // The settings came from the file: the offset shows in full once eased in.
    EXPECT_NEAR(rows.back().Num("out_x"), 0.3, 1e-5);
    EXPECT_NEAR(rows.back().Num("out_y"), 2.0, 1e-5);
    EXPECT_NEAR(rows.back().Num("out_z"), -4.7, 1e-5);
}

TEST(HostileEnvironment, ConfigFolderDeletedUnderTheWatcherNoReloadNoSpinSettingsKept) {
    ScratchFolder dir;
    WriteConfig(dir, "[common]\ntrack-config-changes = true\noffset = 0.3, 0.5, -0.2\n");
    WriteFile(dir.File("s.csv"), Frames(4000));
    TracePipe pipe(dir);
    const FHostProcess host = StartHost(dir, WithArgs({"--plugin", PluginPath(), "--scenario", "s.csv", "--trace", pipe.Name()}));
    std::string line;
    std::string header;
    for (int i = 0; i < 100 && pipe.ReadLine(line); ++i) {
        if (i == 0) header = line;
    }

    fs::remove_all(dir.File("camrig"));
    // The host now blocks on the full pipe; the watcher has nothing to wait
    // for. A thread that spun on the lost folder would burn a whole core.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = HostCpuTime(host);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto used = HostCpuTime(host) - before;
    EXPECT_GE(before.count(), 0);
    EXPECT_LE(used.count(), 100) << "ms of CPU used in one idle second";

    std::string last;
    while (pipe.ReadLine(line)) last = line;
    const FHostExit exit = FinishHost(dir, host);
    ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;

    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
#if defined(_WIN32)
    // The watcher sees config.ini go before its folder does, and under Wine
    // the folder is still there by the time the file has been waited for: one
    // load then reports the missing file (and keeps the settings).
    EXPECT_LE(CountPrefix(log, "Reading config file: "), 2);
#else
    EXPECT_EQ(CountPrefix(log, "Reading config file: "), 1);
#endif
    const std::vector<FTraceRow> rows =
        ParseTrace(header + last);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Num("frame"), 3999);
    EXPECT_NEAR(rows[0].Num("out_x"), 0.3, 1e-5);
    EXPECT_NEAR(rows[0].Num("out_y"), 2.0, 1e-5);
    EXPECT_NEAR(rows[0].Num("out_z"), -4.7, 1e-5);
}

}  // namespace
