// A live edit of config.ini while the host plays, seen through a trace pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

TEST(LiveReload, ANewOffsetReachesTheCameraWhileTheHostRuns) {
    ScratchFolder dir;
    WriteConfig(dir, "[common]\ntrack-config-changes = true\noffset = 0.8, -0.2, 0.1\n");
    // Long enough that the host is still playing (held back by the pipe)
    // when the edit lands.
    std::string scenario = "dt\n";
    for (int i = 0; i < 6000; ++i) scenario += "0.0166667\n";
    WriteFile(dir.File("s.csv"), scenario);
    TracePipe pipe(dir);

    const FHostProcess host = StartHost(dir, WithArgs({"--plugin", PluginPath(), "--scenario", "s.csv", "--trace", pipe.Name()}));
    std::string line, before;
    for (int i = 0; i < 50 && pipe.ReadLine(line); ++i) before += line;

    // The host now blocks on the full pipe. Edit the file and wait for the
    // watcher's reload before reading on.
    WriteFile(dir.File("camrig/config.ini"), "[common]\ntrack-config-changes = true\noffset = 0.3, 0.5, -0.2\n");
    const std::string reading = "Reading config file: camrig\\config.ini";
    for (int i = 0; i < 1000 && CountLines(LogMessages(ReadFile(dir.File("camrig.log"))), reading) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let a second save event settle too

    std::string after;
    while (pipe.ReadLine(line)) after = line;
    const FHostExit run = FinishHost(dir, host);
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    EXPECT_GE(CountLines(LogMessages(ReadFile(dir.File("camrig.log"))), reading), 2);

    // Host camera at (0, 1.5, -4.5), yaw 0, distance 4.5: the offset shows as is.
    const std::vector<FTraceRow> early = ParseTrace(before);
    ASSERT_EQ(early.size(), 49u);
    EXPECT_NEAR(early.back().Num("out_x"), 0.8, 1e-5);
    EXPECT_NEAR(early.back().Num("out_y"), 1.3, 1e-5);
    EXPECT_EQ(early.back().Num("config_loads"), 1);
    const std::vector<FTraceRow> last = ParseTrace(before.substr(0, before.find('\n') + 1) + after);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Num("frame"), 5999);
    EXPECT_NEAR(last[0].Num("out_x"), 0.3, 1e-5);
    EXPECT_NEAR(last[0].Num("out_y"), 2.0, 1e-5);
    EXPECT_NEAR(last[0].Num("out_z"), -4.7, 1e-5);
    // The reload shows in the trace as the log shows it.
    EXPECT_EQ(last[0].Num("config_loads"), CountLines(LogMessages(ReadFile(dir.File("camrig.log"))), reading));
}

}  // namespace
