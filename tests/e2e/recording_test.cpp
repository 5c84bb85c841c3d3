// The recorder through the real host: a record key pressed while the tour
// plays writes a scenario that, played again with the config it was made
// with, gives back the camera the plug-in made, line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

constexpr const char* kConfig =
    "[common]\noffset = 0.5, 0.25, -0.3\ninterpolation-speed = 8\ntracking-speed-multiplier = 0.5\n"
    "[collision]\nretract-speed = 10\nspringback-speed = 5\n"
    "[controls]\nrecord-key = F9\nswap-shoulder-key = F6\ntransition-time = 0.3\n"
    "[recorder]\nseconds = 600\n";

// The tour with a keys column: the shoulder swapped twice, the record key at
// its last frame, then idle frames that give the writer thread its time.
std::string TourWithKeys(int tail) {
    const std::vector<HostFrameInput> tour = BuildTour();
    const std::string csv = ScenarioCsv(tour);
    std::string out;
    std::size_t at = 0;
    int row = -1;
    int commas = 0;
    while (at < csv.size()) {
        const std::size_t end = csv.find('\n', at);
        const std::string line = csv.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (row < 0) commas = static_cast<int>(std::count(line.begin(), line.end(), ','));
        std::string keys = row < 0 ? "keys" : "";
        if ((row >= 200 && row < 205) || (row >= 950 && row < 953)) keys = "F6";
        if (row == static_cast<int>(tour.size()) - 1) keys = "F9";
        out += line + "," + keys + "\n";
        ++row;
    }
    for (int i = 0; i < tail; ++i) out += std::string(static_cast<std::size_t>(commas) + 1, ',') + "\n";
    return out;
}

std::string RecordingName(const std::vector<std::string>& log) {
    const std::string prefix = "Recording written: ";
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size(), line.find(".csv ") + 4 - prefix.size());
    return "";
}

std::string NativeForm(std::string path) {
#if !defined(_WIN32)
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

TEST(Recording, PlayedAgainWithItsConfigGivesTheRecordedCamera) {
#if defined(_WIN32)
    // simhost.exe presses keys as real input, which needs a display: the
    // RealInput run (tests/e2e/CMakeLists.txt) plays this test on one.
    if (std::getenv("CAMRIG_REAL_INPUT") == nullptr) GTEST_SKIP() << "keys need the RealInput run";
#endif
    ScratchFolder play;
    WriteConfig(play, kConfig);
    WriteFile(play.File("tour.csv"), TourWithKeys(40000));
    const FHostExit run = RunHost(play, WithArgs({"--plugin", PluginPath(), "--scenario", "tour.csv"}));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::vector<std::string> log = ReadLogLines(play.File("camrig.log"));
    const std::string name = RecordingName(log);
    ASSERT_FALSE(name.empty()) << "no recording was written in time";
    EXPECT_EQ(name.rfind("camrig\\recordings\\", 0), 0u) << name;
    const int frames = static_cast<int>(BuildTour().size()) - 1;  // all before the press
    EXPECT_EQ(CountPrefix(log, "Recording written: " + name + " (" + std::to_string(frames) + " frames, camera in "), 1);

    const std::string scenario = ReadFile(play.File(NativeForm(name)));
    const std::string cameraName = name.substr(0, name.size() - 4) + "-camera.csv";
    const std::vector<FTraceRow> recorded = ParseTrace(ReadFile(play.File(NativeForm(cameraName))));
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(frames));

    ScratchFolder replay;
    WriteConfig(replay, kConfig);
    WriteFile(replay.File("recording.csv"), scenario);
    const FHostExit again = RunHost(
        replay, WithArgs({"--plugin", PluginPath(), "--scenario", "recording.csv", "--trace", "trace.csv"}));
    ASSERT_EQ(again.Code, 0) << again.Stderr;
    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(replay.File("trace.csv")));
    ASSERT_EQ(rows.size(), recorded.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const char* c : {"out_x", "out_y", "out_z", "out_w"})
            ASSERT_EQ(rows[i].Cells.at(c), recorded[i].Cells.at(c)) << c << " frame " << i;
    }
    // The swaps were replayed too: the camera crossed to the other shoulder.
    EXPECT_LT(rows[400].Num("off_right") * rows[100].Num("off_right"), 0.0);
}

}  // namespace
