// Stop requests sent to the host as signals: SIGTERM and SIGINT from another
// process, which only POSIX has (a Windows console delivers Ctrl-C to its own
// processes alone).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/host_run.h"
#include "tests/support/trace_rows.h"

namespace {

std::size_t TraceLines(const ScratchFolder& dir) {
    std::size_t n = 0;
    for (char c : ReadFile(dir.File("t.csv"))) n += c == '\n';
    return n;
}

// Until interrupted, and interrupted cleanly: exit 0 and only whole lines.
TEST(HostStop, RepeatZeroPlaysUntilASignalThenEndsWithTheTraceComplete) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ScratchFolder dir;
        WriteConfig(dir, "[common]\n");
        WriteFile(dir.File("s.csv"), "dt,yaw\n0.1,0\n0.1,1\n0.1,2\n");
        const FHostProcess host = StartHost(dir, WithArgs(PluginArgs({"--repeat", "0"})));
        while (TraceLines(dir) < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(kill(static_cast<pid_t>(host.Native), signal), 0);
        const FHostExit run = FinishHost(dir, host);
        ASSERT_EQ(run.Code, 0) << run.Stderr;
        const std::string text = ReadFile(dir.File("t.csv"));
        ASSERT_EQ(text.back(), '\n');
        const std::vector<FTraceRow> rows = ParseTrace(text);  // throws on a cut line
        ASSERT_GE(rows.size(), 2000u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].Num("frame"), static_cast<double>(i));
            ASSERT_EQ(rows[i].Num("live"), 1) << i;
        }
    }
}

// A stop request during a long wait for the next frame's time is seen there.
TEST(HostStop, RealtimeWaitEndsOnSigint) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), "dt\n0.01\n600\n");
    const FHostProcess host = StartHost(dir, WithArgs({"--scenario", "s.csv", "--trace", "t.csv", "--realtime"}));
    while (TraceLines(dir) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kill(static_cast<pid_t>(host.Native), SIGINT), 0);
    const FHostExit run = FinishHost(dir, host);
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    EXPECT_EQ(ParseTrace(ReadFile(dir.File("t.csv"))).size(), 1u);
}

}  // namespace
