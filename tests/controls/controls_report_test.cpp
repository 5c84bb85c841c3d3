// The controls' keys in the settings report: absent, they leave it as it was;
// present, each is listed, and a name that binds nothing or a preset outside
// the folder is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/config_file.h"
#include "settings/config_loader.h"
#include "settings/settings_report.h"
#include "tests/support/scratch_folder.h"

namespace {

// Takes a config text through one path: written to a scratch config.ini, read back, applied to the
// caller's settings, then reported against a default-constructed set. The tests look for fragments
// in the report's lines and check the count of ignored entries. Because the caller owns the
// settings, a test can inspect them afterwards or pass them in again to act as a reload.
FSettingsReport Report(const ScratchFolder& folder, const std::string& text, FCameraSettings& after) {
    const std::string path = folder.File("config.ini");
    WriteFile(path, text);
    const FConfigFile file = ReadConfigFile(path);
    const FCameraSettings before;
    const FKeysRead read = ApplyConfig(after, *file.Ini);
    return ReportSettings({"config.ini", file, read, before, after, nullptr});
}

// A part may match anywhere in a line, so "-key" alone covers toggle-key, record-key and the
// others.
bool Has(const FSettingsReport& report, const std::string& part) {
    for (const std::string& line : report.Lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(ControlsReport, AConfigWithoutTheKeysIsReportedWithoutThem) {
    ScratchFolder folder;
    FCameraSettings after;
    const FSettingsReport report = Report(folder, "[common]\noffset = 1, 0, 0\n", after);
    EXPECT_EQ(report.Ignored, 0);
    for (const char* key : {"mirror", "enabled", "transition-time", "-key", "presets", "[controls]"}) {
        EXPECT_FALSE(Has(report, key)) << key;
    }
}

TEST(ControlsReport, EveryKeyGivenIsListedAndWhatBindsNothingIsSaid) {
    ScratchFolder folder;
    FCameraSettings after;
    const FSettingsReport report = Report(folder,
                                          "[common]\nmirror = yes\n[controls]\ntoggle-key = Ctrl+F55\n"
                                          "swap-shoulder-key = padlb + pada\nrecord-key = none\n"
                                          "presets = a.ini, ..\\b.ini, c:d.ini, c.ini\n",
                                          after);
    EXPECT_TRUE(Has(report, "Settings: [common] mirror = true (line 2)"));
    // A refused chord leaves the key unbound and shown as the default; record-key is also none but
    // carries its line, because the file asked for it.
    EXPECT_TRUE(Has(report, "Settings: [controls] toggle-key = none (default)"));
    EXPECT_TRUE(Has(report, "line 4: toggle-key = \"Ctrl+F55\": F55 is not a key name camrig knows"));
    EXPECT_TRUE(Has(report, "Settings: [controls] swap-shoulder-key = PadLB+PadA (line 5)"));
    EXPECT_TRUE(Has(report, "Settings: [controls] record-key = none (line 6)"));
    EXPECT_TRUE(Has(report, "Settings: [controls] presets = a.ini, c.ini (line 7)"));
    EXPECT_TRUE(Has(report, "line 7: presets: \"..\\b.ini\" is not a plain file name"));
    EXPECT_TRUE(Has(report, "line 7: presets: \"c:d.ini\" is not a plain file name"));
    EXPECT_FALSE(Has(report, "next-preset-key"));
    // One for F55 and one for each of the two refused preset names.
    EXPECT_EQ(report.Ignored, 3);
    EXPECT_FALSE(IsBound(after.ToggleKey));
    EXPECT_STREQ(after.Presets.Text, "a.ini, c.ini");
}

TEST(ControlsReport, AnUnknownNameUnbindsWhatAnEarlierLoadBound) {
    ScratchFolder folder;
    FCameraSettings after;
    Report(folder, "[controls]\ntoggle-key = F8\n", after);
    // Stops here if F8 never bound, as the last check would then prove nothing.
    ASSERT_TRUE(IsBound(after.ToggleKey));
    // The same settings go in again, still holding F8, so the refused name has to clear it.
    Report(folder, "[controls]\ntoggle-key = F88\n", after);
    EXPECT_FALSE(IsBound(after.ToggleKey));
}

}  // namespace
