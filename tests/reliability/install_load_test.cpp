// The plug-in arriving while the host plays at full speed (--no-wait): the
// hooks go live in the middle of the frame stream, and may land inside a
// frame, between the host's own tick entry and its collision calls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

constexpr int kRuns = 200;
constexpr int kBatch = 16;
constexpr int kFrames = 1500;

// A thousand collision calls per frame keep the host inside its tick most
// of the time, so the hooks often land mid-frame.
std::string BusyScenario(int frames) {
    std::string scenario = "collisions,lockon,target,target_x,target_z\n";
    for (int i = 0; i < frames; ++i) scenario += i % 2 ? "1000,1,1,2,6\n" : "1000,0,0,0,0\n";
    return scenario;
}

struct FRun {
    std::unique_ptr<ScratchFolder> Folder;
    FHostProcess Host;
};

TEST(InstallUnderLoad, TwoHundredRunsNeverFaultAndStayLiveOnceLive) {
    const std::string scenario = BusyScenario(kFrames);

    int wentLive = 0, landedMidFrame = 0;
    for (int first = 0; first < kRuns; first += kBatch) {
        std::vector<FRun> batch;
        for (int i = first; i < first + kBatch && i < kRuns; ++i) {
            FRun run{std::make_unique<ScratchFolder>(), {}};
            WriteFile(run.Folder->File("s.csv"), scenario);
            run.Host = StartHost(*run.Folder, WithArgs(PluginArgs({"--no-wait"})));
            batch.push_back(std::move(run));
        }
        for (FRun& run : batch) {
            const FHostExit exit = FinishHost(*run.Folder, run.Host, std::chrono::minutes(2));
            ASSERT_FALSE(exit.TimedOut) << "the host hung";
            // The plug-in's log says why a run stayed undetoured; the folder
            // goes with the run.
            ASSERT_EQ(exit.Signal, 0) << exit.Stderr << ReadFile(run.Folder->File("camrig.log"));
            ASSERT_EQ(exit.Code, 0) << exit.Stderr << ReadFile(run.Folder->File("camrig.log"));

            const std::vector<FTraceRow> rows = ParseTrace(ReadFile(run.Folder->File("t.csv")));
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrames));
            int firstLive = -1;
            for (int f = 0; f < kFrames; ++f) {
                const bool live = rows[f].Num("live") == 1;
                if (live && firstLive < 0) firstLive = f;
                ASSERT_TRUE(live || firstLive < 0) << "frame " << f << " fell back after frame " << firstLive;
            }
            wentLive += firstLive >= 0;

            const std::vector<std::string> log = LogMessages(ReadFile(run.Folder->File("camrig.log")));
            const int invalid = CountLines(log, "FCameraData.Update: invalid argument!");
            // Only the first collision call before the first rig tick lacks a camera.
            ASSERT_LE(invalid, 1);
            if (invalid == 1) {
                ++landedMidFrame;
                EXPECT_GE(firstLive, 1) << "the frame the hooks landed in is the host's own";
            }
        }
    }
    RecordProperty("went_live", wentLive);
    RecordProperty("landed_mid_frame", landedMidFrame);
    std::printf("%d of %d runs went live during play, %d with hooks landing mid-frame\n", wentLive, kRuns,
                landedMidFrame);
    EXPECT_GT(wentLive, 0);
}

// Hosts whose play ends at different points of the installation: some while
// the installer thread is inside the hook engine. Where the system stops
// every other thread before the library's detach (Windows), whatever that
// thread held stays held, and the detach must not wait on it.
TEST(InstallUnderLoad, AHostEndingWhileTheInstallerWorksStillExits) {
    std::vector<FRun> runs;
    for (int frames : {100, 200, 300, 400, 600, 800})
        for (int i = 0; i < 4; ++i) {
            FRun run{std::make_unique<ScratchFolder>(), {}};
            WriteFile(run.Folder->File("s.csv"), BusyScenario(frames));
            run.Host = StartHost(*run.Folder, WithArgs(PluginArgs({"--no-wait"})));
            runs.push_back(std::move(run));
        }
    int endedUnhooked = 0;
    for (FRun& run : runs) {
        const FHostExit exit = FinishHost(*run.Folder, run.Host, std::chrono::seconds(60));
        ASSERT_FALSE(exit.TimedOut) << "the host hung at its end; " << exit.Stderr;
        ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
        ASSERT_EQ(exit.Code, 0) << exit.Stderr;
        endedUnhooked += exit.Stderr.find("simhost: detoured: none") != std::string::npos;
    }
    RecordProperty("ended_unhooked", endedUnhooked);
}

}  // namespace
