// What the plug-in's log says about the config file in the real host process,
// with log-settings off as the package ships it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"
#include "tests/support/utf16_text.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The log up to the first line of the hook installer.
std::vector<std::string> ConfigLines(const ScratchFolder& dir) {
    std::vector<std::string> lines;
    for (const std::string& line : LogMessages(ReadFile(dir.File("camrig.log")))) {
        if (StartsWith(line, "Base module address: ")) break;
        lines.push_back(line);
    }
    return lines;
}

const char* const kReading = "Reading config file: camrig\\config.ini";

// A player's file with two mistakes: each gets its line, before the hooks go
// in, and the good values still reach the camera. Saved as Notepad's "Unicode"
// the same text gives the same log and the same camera.
TEST(ConfigFindings, MistakesSpeakUpAndUtf16ReadsAsTheSameText) {
    const std::string text =
        "; r\xC3\xA9glages\n[common]\nofset = 1 2 3\noffset = 0.3, 0.5, -0.2\n[animation]\nzoom-offset-multiplier = 0,5\n";
    std::string traces[2];
    int k = 0;
    for (const std::string& bytes : {text, Utf16Bytes(text, EByteOrder::Little)}) {
        SCOPED_TRACE(k);
        ScratchFolder dir;
        WriteConfig(dir, bytes);
        std::string scenario = "dt\n";
        for (int i = 0; i < 30; ++i) scenario += "0.1\n";  // past the ease-in
        WriteFile(dir.File("s.csv"), scenario);
        const FHostExit run = RunHost(dir, WithArgs(PluginArgs()));
        ASSERT_EQ(run.Code, 0) << run.Stderr;
        EXPECT_EQ(ConfigLines(dir),
                  (std::vector<std::string>{
                      kReading, "Config: line 3: unknown key ofset in [common]: no effect (did you mean offset?)",
                      "Config: line 6: zoom-offset-multiplier = \"0,5\" is read as 0 (\",5\" after the number has no "
                      "effect)"}));
        traces[k++] = ReadFile(dir.File("t.csv"));
    }
    // The host camera at (0, 1.5, -4.5), yaw 0, distance 4.5: the offset shows as is.
    const std::vector<FTraceRow> rows = ParseTrace(traces[0]);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.back().Num("out_x"), 0.3, 1e-5);
    EXPECT_EQ(traces[0], traces[1]);
}

// A clean file adds nothing: the log goes straight on to the installer.
TEST(ConfigFindings, CleanUtf16FileAddsNothing) {
    ScratchFolder dir;
    WriteConfig(dir, Utf16Bytes("[common]\noffset = 0.3, 0.5, -0.2\n", EByteOrder::Big));
    WriteFile(dir.File("s.csv"), "dt\n0.1\n");
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs())).Code, 0);
    EXPECT_EQ(ConfigLines(dir), std::vector<std::string>{kReading});
}

// The config put flat into the game's folder: the reason names where the
// plug-in looked and where the file is.
TEST(ConfigFindings, MisplacedConfigIsNamedWithWhereItBelongs) {
    ScratchFolder dir;
    WriteFile(dir.File("config.ini"), "[common]\n");
    WriteFile(dir.File("s.csv"), "dt\n0.1\n");
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs())).Code, 0);
    const std::string folder = LoggedPath(dir.Path() / "camrig");
    EXPECT_EQ(ConfigLines(dir),
              (std::vector<std::string>{kReading, "An error occurred reading the config file",
                                        "Config: no config.ini in " + folder + " (there is no such folder); " +
                                            LoggedPath(dir.Path() / "config.ini") +
                                            " lies in the working folder itself, not in its camrig folder: move it "
                                            "into " + folder}));
}

}  // namespace
