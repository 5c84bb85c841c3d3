// A recording's files: a scenario the simulated game reads back, and the
// camera beside it.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/key_names.h"
#include "recorder/recording_file.h"

namespace {

FRecordedFrame Frame(float dt) {
    FRecordedFrame f;
    f.DeltaTime = dt;
    return f;
}

TEST(RecordingFile, LastSecondsCountsOnlyRealSteps) {
    struct {
        std::vector<float> Steps;
        double Seconds;
        std::size_t Kept;
    } const cases[] = {
        {{0.5f, 0.5f, 0.5f}, 1.0, 2},
        {{0.5f, 0.5f, 0.5f}, 0.0, 0},
        {{0.5f, NAN, -1.0f, 0.5f}, 0.5, 3},  // a step that is no time counts 0
        {{}, 10.0, 0},
    };
    for (const auto& c : cases) {
        std::vector<FRecordedFrame> frames;
        for (float dt : c.Steps) frames.push_back(Frame(dt));
        EXPECT_EQ(LastSeconds(frames, c.Seconds).size(), c.Kept) << c.Seconds;
    }
}

TEST(RecordingFile, ScenarioLinesCarryEveryColumnAndTheTracesPrecision) {
    FRecordedFrame f = Frame(0.0166667f);
    f.Position = {0.1f, 1.5f, -4.5f};
    f.Yaw = 1.0f / 3.0f;
    f.CollisionCalls = 3;
    f.HitFraction = 0.25f;
    f.ProbeRadius = 0.2f;
    f.Flags = RECORDED_LOCKON | RECORDED_HIT | RECORDED_LATE_TARGET;
    f.Camera = {1.0f, 2.0f, 3.0f, 1.0f};
    f.HeldChords[0] = ReadChord("Ctrl+F5").Chord.Code;
    f.HeldChords[2] = ReadChord("PadLB+PadA").Chord.Code;
    const std::string text = RecordingScenarioText({f});
    const std::string header = text.substr(0, text.find('\n'));
    const std::string line = text.substr(header.size() + 1);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(line.begin(), line.end(), ','));
    EXPECT_EQ(line,
              "0.0166666992,0.100000001,1.5,-4.5,0,0,0,0,0.333333343,0,1,0,0,0,0,0,0,0,0,3,1,0.25,0.200000003,,,,1,"
              "Ctrl F5,PadLB PadA\n");
    EXPECT_EQ(RecordingCameraText({f}), "frame,out_x,out_y,out_z,out_w\n0,1,2,3,1\n");
}

}  // namespace
