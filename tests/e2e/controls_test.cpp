// Keys and gamepad buttons through the real host: the scenario's keys, pad and
// focus columns reach the plug-in's key reads, and every frame of the trace
// matches the independent model with its mirror, enabled and eased switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/rig_model.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

constexpr double kTolerance = 2e-4;

// On Windows the host sends the scenario's keys as real input, which needs a
// window, so under Wine a display: the RealInput run (tests/e2e/CMakeLists)
// sets CAMRIG_REAL_INPUT and plays these tests on a virtual one. Gamepad
// buttons cannot be sent that way and the host's window stays in front.
#if defined(_WIN32)
constexpr bool kLinuxDesktop = false;
#else
constexpr bool kLinuxDesktop = true;
#endif

bool KeysReachTheHost() { return kLinuxDesktop || std::getenv("CAMRIG_REAL_INPUT") != nullptr; }

#define SKIP_WITHOUT_KEYS()                                                                            \
    if (!KeysReachTheHost())                                                                          \
    GTEST_SKIP() << "keys reach simhost.exe as real input, on a display: see the RealInput test"

// What the plug-in can see of a frame on this system.
HostFrameInput AsPlayed(HostFrameInput f) {
    if (!kLinuxDesktop) {
        f.PadButtons = 0;
        f.Focus = true;
    }
    return f;
}

// The few names these scenarios hold, with their codes, written down here
// rather than taken from the plug-in's table.
struct FName {
    const char* Name;
    int Key;
    unsigned Pad;
};
constexpr FName kNames[] = {
    {"F5", 0x74, 0}, {"F8", 0x77, 0}, {"Ctrl", 0x11, 0}, {"Shift", 0x10, 0}, {"Mouse4", 0x05, 0},
    {"PadA", 0, 0x1000}, {"PadLB", 0, 0x0100},
};

// Names held over a run of frames, with or without the focus.
struct FPress {
    int First;
    int Frames;
    const char* Keys;
    const char* Pad;
    bool Focus = true;
};

struct FControlsScenario {
    std::vector<HostFrameInput> Frames;
    std::vector<std::string> Keys, Pad;
};

void Hold(HostFrameInput& f, const std::string& names) {
    std::istringstream words(names);
    for (std::string word; words >> word;) {
        for (const FName& n : kNames) {
            if (word != n.Name) continue;
            if (n.Key != 0) f.KeysDown[n.Key / 8] |= static_cast<std::uint8_t>(1u << (n.Key % 8));
            f.PadButtons = static_cast<std::uint16_t>(f.PadButtons | n.Pad);
        }
    }
}

FControlsScenario TourWith(const std::vector<FPress>& presses) {
    FControlsScenario s;
    s.Frames = BuildTour();
    s.Keys.assign(s.Frames.size(), "");
    s.Pad.assign(s.Frames.size(), "");
    for (const FPress& p : presses) {
        for (int i = p.First; i < p.First + p.Frames; ++i) {
            s.Keys[i] = p.Keys;
            s.Pad[i] = p.Pad;
            s.Frames[i].Focus = p.Focus;
            Hold(s.Frames[i], std::string(p.Keys) + " " + p.Pad);
        }
    }
    return s;
}

// The tour's CSV with the three input columns added to every line.
std::string Csv(const FControlsScenario& s) {
    std::istringstream in(ScenarioCsv(s.Frames));
    std::string out, line;
    std::size_t frame = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            out += line + "\n";
        } else if (line.rfind("dt,", 0) == 0) {
            out += line + ",keys,pad,focus\n";
        } else {
            out += line + "," + s.Keys[frame] + "," + s.Pad[frame] + "," + (s.Frames[frame].Focus ? "1" : "0") + "\n";
            ++frame;
        }
    }
    return out;
}

void ExpectVec(const FTraceRow& row, const char* prefix, const ModelVec& v, int frame) {
    const std::string p = prefix;
    EXPECT_NEAR(row.Num(p + "_x"), v.x, kTolerance) << p << " frame " << frame;
    EXPECT_NEAR(row.Num(p + "_y"), v.y, kTolerance) << p << " frame " << frame;
    EXPECT_NEAR(row.Num(p + "_z"), v.z, kTolerance) << p << " frame " << frame;
}

struct FControlsCase {
    const char* Name;
    std::string Ini;
    ModelSettings Settings;
    std::vector<FPress> Presses;
    std::vector<std::string> ExtraArgs;
    int GamepadLines = 0;  // "No gamepad library" lines the log must hold
    bool LinuxDesktopOnly = false;  // asks the desktop for what only the stand-in's can give
};

ModelBinding Key(int key, bool ctrl = false) {
    ModelBinding b;
    b.Key = key;
    b.Ctrl = ctrl;
    return b;
}

ModelBinding Pad(unsigned buttons) {
    ModelBinding b;
    b.Pad = buttons;
    return b;
}

ModelSettings With(ModelSettings s, auto&& change) {
    change(s);
    return s;
}


const std::vector<FControlsCase>& Cases() {
    static const std::vector<FControlsCase> cases = {
        // A held key acts once; a second press inside the 0.4 s (24 frames)
        // turns the swap around; Ctrl+F5 is not F5; without the focus nothing.
        {"SwapHeldTurnedAroundInLockonAndAtTheWall",
         "[controls]\nswap-shoulder-key = F5\n",
         With(ModelSettings{}, [](ModelSettings& s) { s.SwapShoulderKey = Key(0x74); }),
         {{40, 10, "F5", ""}, {55, 3, "F5", ""}, {120, 5, "F5", ""}, {200, 5, "F5 Ctrl", ""},
          {300, 5, "F5", "", false}, {905, 5, "F5", ""}},
         {},
         0},
        // Off and on again in lock-on with the tracking factors in play; F8
        // alone is not Ctrl+F8. A pad chord acts when its last button joins.
        {"ToggleChordAndPadChordOnTunedSettings",
         (std::string(kTunedIni) +
          "[controls]\ntoggle-key = Ctrl+F8\nswap-shoulder-key = PadLB+PadA\ntransition-time = 0.25\n"),
         With(TunedSettings(),
              [](ModelSettings& s) {
                  s.ToggleKey = Key(0x77, true);
                  s.SwapShoulderKey = Pad(0x1100);
                  s.TransitionTime = 0.25f;
              }),
         {{100, 4, "Ctrl F8", ""}, {150, 4, "F8", ""}, {200, 4, "F8 Ctrl", ""}, {500, 10, "", "PadLB"},
          {510, 5, "", "PadLB PadA"}, {600, 5, "", "PadA"}, {700, 5, "Ctrl F8", ""}},
         {},
         0},
        // The file's switches hold from the first frame (no easing at start).
        {"FileMirroredAndOffThenOnByKey",
         "[common]\nmirror = true\nenabled = false\n[controls]\ntoggle-key = Mouse4\ntransition-time = 0\n",
         With(ModelSettings{},
              [](ModelSettings& s) {
                  s.Mirror = true;
                  s.Enabled = false;
                  s.ToggleKey = Key(0x05);
                  s.TransitionTime = 0.0f;
              }),
         {{150, 2, "Mouse4", ""}},
         {},
         0},
        // No gamepad library: one line, and the pad binding does nothing.
        {"NoGamepadLibrary",
         "[controls]\nswap-shoulder-key = PadA\ntoggle-key = F5\n",
         With(ModelSettings{}, [](ModelSettings& s) { s.ToggleKey = Key(0x74); }),
         {{50, 5, "", "PadA"}, {100, 5, "F5", ""}, {300, 5, "", "PadA"}},
         {"--no-gamepad-library"},
         1,
         true},
    };
    return cases;
}

class ControlsThroughTheHost : public ::testing::TestWithParam<FControlsCase> {};

TEST_P(ControlsThroughTheHost, EveryFrameMatchesTheModel) {
    const FControlsCase& c = GetParam();
    SKIP_WITHOUT_KEYS();
    if (c.LinuxDesktopOnly && !kLinuxDesktop) GTEST_SKIP() << "the system's gamepad library is what it is";
    ScratchFolder dir;
    WriteConfig(dir, c.Ini);
    const FControlsScenario scenario = TourWith(c.Presses);
    WriteFile(dir.File("s.csv"), Csv(scenario));
    const FHostExit run = RunHost(dir, WithArgs(PluginArgs(c.ExtraArgs)));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), scenario.Frames.size());

    RigModel model(c.Settings);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ModelFrame m = model.Step(AsPlayed(scenario.Frames[i]));
        const int frame = static_cast<int>(i);
        ExpectVec(rows[i], "out", m.Out, frame);
        ExpectVec(rows[i], "tgt", m.Target, frame);
        ExpectVec(rows[i], "track", m.Track, frame);
        if (m.CollisionsReached > 1) ExpectVec(rows[i], "c1", m.Probe[1], frame);
        if (HasFailure()) FAIL() << "first mismatch at frame " << i;
    }
    const std::vector<std::string> log = ReadLogLines(dir.File("camrig.log"));
    EXPECT_EQ(CountPrefix(log, "No gamepad library"), c.GamepadLines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlsThroughTheHost, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Switched off from the start: the game's own camera, its own tracking
// speeds and its own aim, frame for frame, until the key brings camrig in.
TEST(ControlsThroughTheHost, SwitchedOffTheCameraIsTheGamesOwn) {
    SKIP_WITHOUT_KEYS();
    ScratchFolder dir;
    WriteConfig(dir, std::string(kTunedIni) + "[common]\nenabled = false\n[controls]\ntoggle-key = F8\n");
    const FControlsScenario scenario = TourWith({{400, 3, "F8", ""}});
    WriteFile(dir.File("s.csv"), Csv(scenario));
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs())).Code, 0);
    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), scenario.Frames.size());
    for (int i = 0; i < 400; ++i) {
        const ModelFrame vanilla = VanillaFrame(scenario.Frames[i]);
        ExpectVec(rows[i], "out", vanilla.Out, i);
        ExpectVec(rows[i], "tgt", vanilla.Target, i);
        ExpectVec(rows[i], "track", vanilla.Track, i);
        if (HasFailure()) FAIL() << "first difference at frame " << i;
    }
    // The key eases camrig back in over 0.4 s: moving by frame 401, not all
    // the way before 424.
    const auto shift = [&](int i) { return rows[i].Num("out_x") - VanillaFrame(scenario.Frames[i]).Out.x; };
    EXPECT_NE(shift(402), 0.0);
    EXPECT_GT(std::abs(shift(430) - shift(420)), 0.0);
}

// The next-preset key loads the listed files in turn, through the loader, with
// the report and log of a reload; names outside the folder are refused.
TEST(ControlsThroughTheHost, NextPresetLoadsTheListedFilesInTurn) {
    SKIP_WITHOUT_KEYS();
    ScratchFolder dir;
    WriteConfig(dir,
                "[common]\nlog-settings = true\n[controls]\nnext-preset-key = F7\n"
                "presets = near.ini, ..\\outside.ini, ../outside.ini, config.ini\n"
                "[common]\noffset = 0.8, -0.2, 0.1\n");
    WriteFile(dir.File("camrig/near.ini"), "[common]\noffset = 0.3, 0, 0\n");
    WriteFile(dir.File("outside.ini"), "[common]\noffset = 9, 9, 9\n");
    // 0.1 s frames, played in real time, so the worker (every 50 ms) sees
    // each press before the next.
    std::string csv = "dt,keys\n";
    for (int i = 0; i < 24; ++i) csv += std::string("0.1,") + ((i == 3 || i == 12) ? "F7" : "") + "\n";
    WriteFile(dir.File("s.csv"), csv);
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs({"--realtime"}))).Code, 0);

    const std::vector<std::string> log = ReadLogLines(dir.File("camrig.log"));
    std::vector<std::string> loads;
    for (const std::string& line : log) {
        if (line.rfind("Next preset:", 0) == 0 || line.rfind("Reading config file:", 0) == 0) loads.push_back(line);
    }
    const std::vector<std::string> expected = {
        "Reading config file: camrig\\config.ini", "Next preset: near.ini (1 of 2)",
        "Reading config file: camrig\\near.ini",   "Next preset: config.ini (2 of 2)",
        "Reading config file: camrig\\config.ini"};
    EXPECT_EQ(loads, expected);
    EXPECT_EQ(CountPrefix(log, "Settings: [controls] presets = near.ini, config.ini"), 3);
    EXPECT_EQ(CountPrefix(log, "Settings: line 5: presets: \"..\\outside.ini\" is not a plain file name"), 2);

    // Between the presses near.ini's offset holds; after the second,
    // config.ini's again. (Frames at yaw 0 and distance 4.5 take it as written.)
    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_NEAR(rows[10].Num("out_x"), 0.3, 1e-6);
    EXPECT_NEAR(rows[23].Num("out_x"), 0.8, 1e-6);
}

}  // namespace

namespace {

// --realtime plays the keys at the frames' pace: the same trace as the fast run.
TEST(ControlsThroughTheHost, RealtimePlaysTheKeysAsTheFastRunDoes) {
    SKIP_WITHOUT_KEYS();
    ScratchFolder dir;
    WriteConfig(dir, "[controls]\nswap-shoulder-key = F5\ntransition-time = 0.1\n");
    std::string csv = "dt,keys\n";
    for (int i = 0; i < 30; ++i) csv += std::string("0.02,") + (i >= 5 && i < 8 ? "F5" : "") + "\n";
    WriteFile(dir.File("s.csv"), csv);
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs({"--trace", "fast.csv"}))).Code, 0);
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs({"--trace", "paced.csv", "--realtime"}))).Code, 0);
    const std::string fast = ReadFile(dir.File("fast.csv"));
    EXPECT_EQ(ReadFile(dir.File("paced.csv")), fast);
    // Right of the pivot before the press, left after the swap has eased in.
    const std::vector<FTraceRow> rows = ParseTrace(fast);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_GT(rows[4].Num("out_x"), 0.3);
    EXPECT_LT(rows[29].Num("out_x"), -0.7);
}

}  // namespace
