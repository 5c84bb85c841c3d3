// The preview script and the presets, through the real scripts, simulated
// game, plug-in and gnuplot.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = CAMRIG_SOURCE_DIR;

struct FScriptExit {
    int Code = -1;
    std::string Stderr;
};

// Runs the preview with the test's build folder; paths are the test's own.
FScriptExit Preview(const ScratchFolder& dir, const std::string& args) {
    const std::string build = fs::path(SimhostPath()).parent_path().parent_path().string();
    const std::string command = "cd '" + dir.Path().string() + "' && CAMRIG_BUILD='" + build + "' bash '" + kSource +
                                "/scripts/preview.sh' " + args + " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir.File("stderr.txt"))};
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool IsPng(const fs::path& path) { return ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// Thirty frames facing 0.7 rad to the side, with a lock-on, a zoom and a hit.
std::string SmallScenario() {
    std::string text = "dt,yaw,lockon,target,target_z,zoom,hit,fraction\n";
    for (int i = 0; i < 60; ++i)
        text += "0.0166667,0.7," + std::to_string(i >= 40 && i < 50) + "," + std::to_string(i >= 38 && i < 50) +
                ",6," + std::to_string(i >= 50 && i < 55) + "," + std::to_string(i >= 55) + ",0.5\n";
    return text;
}

TEST(Preview, EachRunAddsOnePictureAndOffsetsAreInTheCamerasFrame) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), SmallScenario());
    WriteFile(dir.File("a.ini"), "[common]\noffset = 0.5, 0.25, -0.3\n");
    WriteFile(dir.File("b.ini"), "[common]\noffset = -0.8, 0, 0\n");
    for (int run = 1; run <= 2; ++run) {
        const FScriptExit exit = Preview(dir, "--scenario s.csv --out pics a.ini b.ini");
        ASSERT_EQ(exit.Code, 0) << exit.Stderr;
        std::vector<fs::path> pictures;
        for (const std::string& name : Entries(dir.File("pics")))
            if (fs::path(name).extension() == ".png") pictures.push_back(dir.File("pics/" + name));
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(run));
        for (const fs::path& p : pictures) EXPECT_TRUE(IsPng(p)) << p;
    }
    // Once eased in (0.5 s) the offset shows as the config wrote it, right,
    // up and forward, although the camera looks 0.7 rad to the side.
    const fs::path runFolder = fs::path(dir.File("pics")) / *Entries(dir.File("pics")).begin();
    std::ifstream offsets(runFolder / "offsets1.dat");
    std::string line;
    for (int i = 0; i < 35 && std::getline(offsets, line); ++i) {
    }
    std::istringstream cells(line);
    double time, right, up, forward;
    char comma;
    ASSERT_TRUE(cells >> time >> comma >> right >> comma >> up >> comma >> forward) << line;
    EXPECT_NEAR(right, 0.5, 1e-4);
    EXPECT_NEAR(up, 0.25, 1e-4);
    EXPECT_NEAR(forward, -0.3, 1e-4);
    EXPECT_NEAR(time, 35 / 60.0, 1e-4);  // frame 34, 35 steps in
    // The phases as spans of scenario time, one lane each (lock-on 6, zoom 5,
    // hit 2): frame i covers the time from the end of frame i - 1 to its own.
    std::ifstream phases(runFolder / "phases.dat");
    struct FSpan {
        int Lane;
        double From, To;
    };
    const FSpan expected[] = {{6, 40 / 60.0, 50 / 60.0}, {5, 50 / 60.0, 55 / 60.0}, {2, 55 / 60.0, 60 / 60.0}};
    for (const FSpan& want : expected) {
        FSpan got{};
        std::string colour;
        ASSERT_TRUE(phases >> got.Lane >> comma >> got.From >> comma >> got.To >> comma >> colour);
        EXPECT_EQ(got.Lane, want.Lane);
        EXPECT_NEAR(got.From, want.From, 1e-5) << want.Lane;
        EXPECT_NEAR(got.To, want.To, 1e-5) << want.Lane;
    }
    std::string more;
    EXPECT_FALSE(phases >> more) << more;
}

// The colour a run's gnuplot script gives the config drawn from a file name.
std::string ColourOf(const fs::path& script, const std::string& label) {
    const std::string text = ReadFile(script);
    const std::string title = "title '" + label + "'";
    const auto at = text.find(title);
    if (at == std::string::npos) return "";
    const auto rgb = text.rfind("lc rgb ", at);
    return text.substr(rgb + 7, text.find(' ', rgb + 7) - rgb - 7);
}

// Names are drawn as written ("_" is no subscript), a config keeps its colour
// whatever its place on the command line, the time ticks sit on the top axis,
// clear of the phase names inside the view, and key presses are marked.
TEST(Preview, LabelsAreLiteralAndAConfigKeepsItsColour) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), "dt,keys\n0.1,\n0.1,F6\n0.1,F6\n0.1,\n");
    WriteFile(dir.File("my_cam_v2.ini"), "[common]\n");
    WriteFile(dir.File("it's.ini"), "[common]\n");
    std::vector<fs::path> scripts;
    for (const char* order : {"my_cam_v2.ini \"it's.ini\"", "\"it's.ini\" my_cam_v2.ini"}) {
        const FScriptExit exit = Preview(dir, std::string("--scenario s.csv --out pics ") + order);
        ASSERT_EQ(exit.Code, 0) << exit.Stderr;
        for (const std::string& name : Entries(dir.File("pics")))
            if (fs::is_directory(dir.File("pics/" + name)) &&
                std::find(scripts.begin(), scripts.end(), dir.File("pics/" + name + "/preview.gp")) == scripts.end())
                scripts.push_back(dir.File("pics/" + name + "/preview.gp"));
    }
    ASSERT_EQ(scripts.size(), 2u);
    for (const fs::path& script : scripts) {
        const std::string text = ReadFile(script);
        EXPECT_NE(text.find("pngcairo size 1600,1450 font \"Sans,12\" noenhanced"), std::string::npos);
        EXPECT_NE(text.find("set x2tics (\"0 s\""), std::string::npos);
        EXPECT_EQ(text.find("with labels boxed offset 1.8"), std::string::npos);
        // The scenario's key press is marked where it happens, once.
        EXPECT_EQ(ReadFile(script.parent_path() / "presses.dat"), "0.200000003,F6\n");
    }
    for (const std::string label : {"my_cam_v2.ini", "it''s.ini"}) {
        const std::string first = ColourOf(scripts[0], label);
        EXPECT_FALSE(first.empty()) << label;
        EXPECT_EQ(first, ColourOf(scripts[1], label)) << label;
    }
    EXPECT_NE(ColourOf(scripts[0], "my_cam_v2.ini"), ColourOf(scripts[0], "it''s.ini"));
}

struct FRefusal {
    const char* Name;
    const char* Args;
    const char* Message;
};

const FRefusal kRefusals[] = {
    {"no_config", "--out pics", "name at least one config file"},
    {"missing_config", "--out pics a.ini absent.ini", "cannot read"},
    {"missing_scenario", "--scenario absent.csv --out pics a.ini", "cannot read"},
    {"unknown_option", "--fast --out pics a.ini", "unknown option \"--fast\""},
};

class PreviewRefuses : public ::testing::TestWithParam<FRefusal> {};

TEST_P(PreviewRefuses, BeforeWritingAnything) {
    ScratchFolder dir;
    WriteFile(dir.File("a.ini"), "[common]\n");
    const FScriptExit exit = Preview(dir, GetParam().Args);
    EXPECT_EQ(exit.Code, 2);
    EXPECT_NE(exit.Stderr.find(GetParam().Message), std::string::npos) << exit.Stderr;
    EXPECT_FALSE(fs::exists(dir.File("pics")));
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file name goes into the gnuplot script only with plain characters: gnuplot
// would run anything in backquotes. A settings report that quotes the error
// line's words is no error.
TEST(Preview, AnUnreadableConfigIsNamedAndANameRunsNothing) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), "dt\n0.1\n0.1\n");
    WriteFile(dir.File("odd`touch ran`.ini"), "[common]\nthis line is not ini\n");
    WriteFile(dir.File("quoting.ini"),
              "[common]\nlog-settings = true\ninterpolation-speed = An error occurred reading the config file\n");
    const FScriptExit exit = Preview(dir, "--scenario s.csv --out pics 'odd`touch ran`.ini' quoting.ini");
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;
    EXPECT_NE(exit.Stderr.find("camrig could not read odd`touch ran`.ini and ran on its defaults"), std::string::npos)
        << exit.Stderr;
    EXPECT_EQ(exit.Stderr.find("quoting.ini"), std::string::npos) << exit.Stderr;
    EXPECT_FALSE(fs::exists(dir.File("ran")));
    bool found = false;
    for (const std::string& name : Entries(dir.File("pics"))) found |= fs::path(name).extension() == ".png";
    EXPECT_TRUE(found);
}

// Each preset is a complete file the plug-in reads: no load error, and every
// key the documented example config lists, but for the player's own keys
// ([controls]): a preset loaded by a key must not unbind it.
TEST(Presets, EveryPresetLoadsAndListsEveryKey) {
    std::vector<std::string> keys;
    std::ifstream example(kSource + "/examples/config.ini");
    bool controls = false;
    for (std::string line; std::getline(example, line);) {
        if (!line.empty() && line[0] == '[') controls = line.rfind("[controls]", 0) == 0;
        const auto eq = line.find(" = ");
        if (!controls && !line.empty() && line[0] != ';' && line[0] != '[' && eq != std::string::npos)
            keys.push_back(line.substr(0, eq));
    }
    ASSERT_GE(keys.size(), 11u);
    int presets = 0;
    for (const auto& entry : fs::directory_iterator(kSource + "/examples/presets")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++presets;
        const std::string ini = ReadFile(entry.path());
        for (const std::string& key : keys) EXPECT_NE(ini.find("\n" + key + " = "), std::string::npos) << key;
        ScratchFolder dir;
        WriteConfig(dir, ini);
        WriteFile(dir.File("s.csv"), "dt\n0.1\n");
        ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs())).Code, 0);
        const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
        EXPECT_EQ(CountLines(log, "An error occurred reading the config file"), 0);
        EXPECT_EQ(CountPrefix(log, "Reading config file: "), 1);
    }
    EXPECT_GE(presets, 5);
}

}  // namespace
