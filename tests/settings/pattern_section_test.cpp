// config.ini's [patterns]: which texts can stand for a row's pattern, and how
// the settings report shows each override and what became of it.
#include <gtest/gtest.h>

#include <INIReader.h>

#include <string>
#include <vector>

#include "hooks/hook_table.h"
#include "hooks/pattern_overrides.h"
#include "rig/camera_settings.h"
#include "settings/config_file.h"
#include "settings/config_loader.h"
#include "settings/pattern_section.h"
#include "settings/settings_report.h"
#include "tests/support/scratch_folder.h"

namespace {

// One override text and what reading it must give. Elements picks the check: above zero, the
// pattern must have that length and no error; at zero, the pattern must be empty and its error
// must contain ErrorPart.
struct OverrideCase {
    const char* Row;
    const char* Text;
    std::size_t Elements;  // 0: refused
    const char* ErrorPart;
};

const OverrideCase kOverrideCases[] = {
    {"CameraZoom", "48 89 5C ?? 08", 5, ""},
    {"CameraZoom", "48 89\n5c\t?8", 4, ""},  // blanks anywhere, either letter case, '?' in a pair
    {"CameraZoom", "48 8G", 0, "'G' is neither a hex digit nor '?'"},
    {"CameraZoom", "48 8", 0, "an odd number of digits"},
    {"CameraZoom", "48,89", 0, "','"},
    {"CameraZoom", "?? ????", 0, "only wildcards"},
    {"CameraZoom", "", 0, "no bytes"},
    {"CameraTick", "4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8 ??????00", 19, ""},
    {"CameraTick", "4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E9 ??????00", 0, "E8 at position 14"},
    {"CameraTick", "4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8 ????", 0, "E8 at position 14"},
};

// The text is kept exactly as given even when it is refused, because the report quotes it back to
// the player.
TEST(PatternOverride, ATextIsUsedOnlyWhenItSaysExactlyWhichBytesItMeans) {
    for (const OverrideCase& c : kOverrideCases) {
        SCOPED_TRACE(std::string(c.Row) + " \"" + c.Text + "\"");
        const FPatternOverride o = ReadPatternOverride(FindHookRow(c.Row), c.Text);
        EXPECT_EQ(o.Text, c.Text);
        EXPECT_EQ(o.Pattern.size(), c.Elements);
        if (c.Elements == 0) {
            EXPECT_NE(o.Error.find(c.ErrorPart), std::string::npos) << o.Error;
        } else {
            EXPECT_EQ(o.Error, "");
        }
    }
}

// Runs a config text through the same steps as a load (read, apply, report) and keeps the report
// lines about patterns.
class PatternReport : public testing::Test {
protected:
    // The startup overrides are global and outlive the fixture, so an empty list keeps one test's
    // rows out of the next test's report.
    void TearDown() override { SetStartupPatternOverrides({}); }

    std::vector<std::string> Report(const std::string& file, bool reload, int* ignored = nullptr) {
        const std::string path = folder_.File("config.ini");
        WriteFile(path, file);
        const FConfigFile config = ReadConfigFile(path);
        EXPECT_EQ(config.ParseError(), 0);
        FCameraSettings before, after;
        const FKeysRead read = ApplyConfig(after, *config.Ini);
        // The last argument tells a reload from a start: null means first load, otherwise it
        // points to the settings in force before.
        const FSettingsReport report =
            ReportSettings({"config.ini", config, read, before, after, reload ? &before : nullptr});
        if (ignored) *ignored = report.Ignored;
        std::vector<std::string> lines;
        // The second search is needed for the repeated-key finding, which names CameraAnim but
        // says only "pattern", never "patterns".
        for (const std::string& line : report.Lines)
            if (line.find("patterns") != std::string::npos || line.find("CameraAnim") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    ScratchFolder folder_;
};

TEST_F(PatternReport, ListsEachOverrideAndNamesWhatCannotBeUsed) {
    const std::string file =
        "[patterns]\n"
        "camerazoom = 48 89 5C 24 08\n"  // names in any letter case
        "Collision = 48 8B C4 5\n"
        "CameraZom = 48 89\n"
        "CameraAnim = 4C 8B 1D\n"
        "CameraAnim = 41 0F\n";
    int ignored = 0;
    const std::vector<std::string> lines = Report(file, false, &ignored);
    const std::vector<std::string> expected = {
        "Settings: [patterns] CameraAnim = 4c 8b 1d 41 0f (line 5): tried if the built-in pattern is not found",
        "Settings: [patterns] CameraZoom = 48 89 5c 24 08 (line 2): tried if the built-in pattern is not found",
        "Settings: [patterns] Collision = \"48 8B C4 5\" (line 3): cannot be used, see below",
        "Settings: line 3: [patterns] Collision = \"48 8B C4 5\" cannot be used (an odd number of digits: every byte "
        "is two (\"48\", \"??\")): only the built-in pattern is searched",
        "Settings: line 4: unknown row CameraZom in [patterns]: no effect (the rows are CameraTick, TargetPosition, "
        "LockonState, PivotInterp, CameraAnim, CameraZoom, Collision, Palanquin)",
        "Settings: line 6: CameraAnim given again (first on line 5): the parser joins the two into one longer "
        "pattern",
    };
    EXPECT_EQ(lines, expected);
    // Collision, CameraZom and the repeated CameraAnim count one each.
    EXPECT_EQ(ignored, 3);

    // What the loader hands the installer: the section's rows in table order.
    const INIReader ini(folder_.File("config.ini"));
    // Five lines give three overrides: the unknown CameraZom is dropped and the two CameraAnim
    // lines are one value. The refused Collision stays in the list and carries its error.
    const std::vector<FPatternOverride> overrides = ReadPatternSection(ini);
    ASSERT_EQ(overrides.size(), 3u);
    EXPECT_EQ(HookPatterns[overrides[0].Row].Name, std::string("CameraAnim"));
    EXPECT_EQ(HookPatterns[overrides[1].Row].Name, std::string("CameraZoom"));
    EXPECT_EQ(HookPatterns[overrides[2].Row].Name, std::string("Collision"));
    EXPECT_NE(overrides[2].Error, "");
}

TEST_F(PatternReport, AReloadSaysWhatTheInstallerMadeOfEachAndThatChangesWaitForARestart) {
    const std::size_t zoom = FindHookRow("CameraZoom"), anim = FindHookRow("CameraAnim"),
                      pivot = FindHookRow("PivotInterp"), tick = FindHookRow("CameraTick");
    // Stands in for what a start would have stored; the reload below is compared with these texts.
    SetStartupPatternOverrides({ReadPatternOverride(tick, "4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8 ??????00"),
                                ReadPatternOverride(pivot, "48 83"), ReadPatternOverride(anim, "4C 8B"),
                                ReadPatternOverride(zoom, "48 89")});
    // CameraZoom gets no outcome here, and its text in the file differs from the stored one.
    SetPatternOverrideUse(tick, EOverrideUse::NotNeeded);
    SetPatternOverrideUse(pivot, EOverrideUse::NotFound);
    SetPatternOverrideUse(anim, EOverrideUse::Used);
    const std::string file =
        "[patterns]\nCameraTick = 4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8 ??????00\nPivotInterp = 48 83\n"
        "CameraAnim = 4C 8B\nCameraZoom = 48 8B\nPalanquin = 40 57\n";
    // The first three rows match their stored text, so each reports its outcome. CameraZoom was
    // changed from 48 89 to 48 8B and Palanquin was not there at start, so both must wait for a
    // restart.
    const std::vector<std::string> expected = {
        "Settings: [patterns] CameraTick = 4d 8b cc 4c 8b c6 41 0f 28 c8 48 8b 4f ?? e8 ?? ?? ?? 00 (line 2): not "
        "used: the built-in pattern was found",
        "Settings: [patterns] PivotInterp = 48 83 (line 3): not found either: neither the built-in pattern nor this "
        "one is in the game",
        "Settings: [patterns] CameraAnim = 4c 8b (line 4): used: the built-in pattern was not found, this one was",
        "Settings: [patterns] CameraZoom = 48 8b (line 5): read at start only: takes effect when the game restarts",
        "Settings: [patterns] Palanquin = 40 57 (line 6): read at start only: takes effect when the game restarts",
    };
    EXPECT_EQ(Report(file, true), expected);
}

}  // namespace
