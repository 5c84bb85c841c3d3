/*
 * Loads real config files from a scratch folder and checks both the settings record and the log
 * afterwards. Most cases are rows of one table: a row may edit the record before the load, and a
 * second edit turns a copy of it into the expected result, so whatever the row leaves alone must
 * stay as it was. Further tests load several times into one record, read the report that
 * log-settings turns on, and call the vector and module-name helpers directly. The log path and
 * the file have to be in place before Load is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "camrig_version.h"
#include "rig/camera_settings.h"
#include "log/log.h"
#include "settings/config_loader.h"
#include "tests/settings/config_scratch.h"
#include "tests/support/log_messages.h"

namespace {

// Compares field by field, so that a failure names the field. A field added to the record must be
// added here too, or a load that wrongly changes it goes unnoticed. Floats are compared exactly.
void ExpectSameSettings(const FCameraSettings& actual, const FCameraSettings& expected) {
// `f` may be a path such as Offset.x: it is pasted behind "actual." and "expected.", and #f prints
// it.
#define CAMRIG_EXPECT_FIELD(f) EXPECT_EQ(actual.f, expected.f) << #f
// Expands to three statements, so it must not be the body of an if without braces.
#define CAMRIG_EXPECT_VECTOR(f)         \
    CAMRIG_EXPECT_FIELD(f.x);           \
    CAMRIG_EXPECT_FIELD(f.y);           \
    CAMRIG_EXPECT_FIELD(f.z)
    CAMRIG_EXPECT_FIELD(TargetTrackingSpeed);
    CAMRIG_EXPECT_FIELD(PivotInterpSpeed);
    CAMRIG_EXPECT_FIELD(DynamicYRangeMin);
    CAMRIG_EXPECT_FIELD(DynamicYRangeMax);
    CAMRIG_EXPECT_VECTOR(Offset);
    CAMRIG_EXPECT_VECTOR(OffsetLockon);
    CAMRIG_EXPECT_FIELD(InterpolationSpeed);
    CAMRIG_EXPECT_FIELD(TrackingSpeedMultiplier);
    CAMRIG_EXPECT_FIELD(TrackingSpeedMultiplierLockon);
    CAMRIG_EXPECT_FIELD(NearTargetOffsetAdjust);
    CAMRIG_EXPECT_FIELD(ZoomOffsetMultiplier);
    CAMRIG_EXPECT_FIELD(DynamicYOffset);
    CAMRIG_EXPECT_FIELD(RetractSpeed);
    CAMRIG_EXPECT_FIELD(SpringbackSpeed);
    CAMRIG_EXPECT_FIELD(TrackConfigChanges);
    CAMRIG_EXPECT_FIELD(LogSettings);
#undef CAMRIG_EXPECT_VECTOR
#undef CAMRIG_EXPECT_FIELD
}

// Logged before anything is known about the file, so it is expected for a missing one as well.
std::string ReadingLine() { return "Reading config file: " + OwnBaseName() + "\\config.ini"; }
constexpr const char* kErrorLine = "An error occurred reading the config file";

using Edit = void (*)(FCameraSettings&);
// Stands for "the load changes nothing" as expect, and for "start from the defaults" as start.
void NoEdit(FCameraSettings&) {}

// Rows fill the members by position, so a new member belongs at the end, and a row that gives
// start must also give error.
struct LoadCase {
    const char* name;
    // No value means a missing file, which is an error; an empty string means an empty file, which
    // loads without one and changes nothing.
    std::optional<std::string> file;  // no file at all when empty
    Edit expect;                      // applied to the starting record
    // True when the file is missing or refused as a whole. Such rows go with NoEdit, because keys
    // before the bad line are not applied either: StrayLastWordAppliesNothing has a valid offset
    // and speed above the stray word.
    bool error = false;
    Edit start = NoEdit;              // the record before the load
};

// Values through a real file and the real parser, starting from the defaults
// unless a case says otherwise; "unchanged" means the starting value is kept.
const LoadCase kLoadCases[] = {
    {"MissingFile", std::nullopt, NoEdit, true},
    {"EmptyFile", "", NoEdit},
    {"UnknownSectionsAndKeysIgnored", "[other]\noffset = 1 2 3\n[common]\nzoom = 4\n", NoEdit},
    {"EveryKey",
     "[common]\ntrack-config-changes = true\noffset = 1 2 3\noffset-lockon = 4 5 6\n"
     "interpolation-speed = 7\ntracking-speed-multiplier = 8\ntracking-speed-multiplier-lockon = 9\n"
     "[lock-on]\nnear-target-offset-adjust = 10\ndynamic-y-offset = 11\n"
     "[animation]\nzoom-offset-multiplier = 12\n"
     "[collision]\nretract-speed = 13\nspringback-speed = 14\n",
     [](FCameraSettings& s) {
         // The numbers run from 1 to 14 without a repeat, so a value that lands in the wrong field
         // shows up. log-settings is absent because turning it on would add report lines to the
         // log. The 10 for near-target-offset-adjust lies outside its range of 0 to 1 and is still
         // stored as written.
         s.TrackConfigChanges = true;
         s.Offset = {1, 2, 3};
         s.OffsetLockon = {4, 5, 6};
         s.InterpolationSpeed = 7;
         s.TrackingSpeedMultiplier = 8;
         s.TrackingSpeedMultiplierLockon = 9;
         s.NearTargetOffsetAdjust = 10;
         s.DynamicYOffset = 11;
         s.ZoomOffsetMultiplier = 12;
         s.RetractSpeed = 13;
         s.SpringbackSpeed = 14;
     }},
    {"OffsetOnly", "[common]\noffset = 1, 2, 3\n", [](FCameraSettings& s) { s.Offset = {1, 2, 3}; }},
    {"NamesIgnoreCase", "[Common]\nOffset = 1 2 3\n", [](FCameraSettings& s) { s.Offset = {1, 2, 3}; }},
    {"ByteOrderMark", "\xEF\xBB\xBF[common]\noffset = 1 2 3\n", [](FCameraSettings& s) { s.Offset = {1, 2, 3}; }},
    {"ColonSeparator", "[common]\ninterpolation-speed: 3\n", [](FCameraSettings& s) { s.InterpolationSpeed = 3; }},
    {"InlineComment", "[common]\ninterpolation-speed = 12.5 ; smoother\n",
     [](FCameraSettings& s) { s.InterpolationSpeed = 12.5f; }},
    {"ContinuationLine", "[common]\noffset = 1\n  2 3\n", [](FCameraSettings& s) { s.Offset = {1, 2, 3}; }},
    {"DuplicateFloatTakesFirst", "[common]\ninterpolation-speed = 4\ninterpolation-speed = 9\n",
     [](FCameraSettings& s) { s.InterpolationSpeed = 4; }},
    {"DuplicateVectorRejected", "[common]\noffset = 1 2 3\noffset = 4 5 6\n", NoEdit},
    {"DuplicateBoolUnchanged", "[common]\ntrack-config-changes = yes\ntrack-config-changes = yes\n", NoEdit},
    {"QuotedVector", "[common]\noffset = \"1 2 3\"\n", [](FCameraSettings& s) { s.Offset = {1, 2, 3}; }},
    {"QuotedFloatUnchanged", "[common]\ninterpolation-speed = \"5\"\n", NoEdit},
    {"QuotedBoolUnchanged", "[common]\ntrack-config-changes = \"yes\"\n", NoEdit},
    {"FloatWithTrailingText", "[common]\ninterpolation-speed = 5 fps\n",
     [](FCameraSettings& s) { s.InterpolationSpeed = 5; }},
    {"FloatWithoutNumber", "[common]\ninterpolation-speed = fast\n", NoEdit},
    {"FloatExponent", "[common]\ninterpolation-speed = 1e1\n", [](FCameraSettings& s) { s.InterpolationSpeed = 10; }},
    {"FloatLargeExponent", "[common]\ninterpolation-speed = 1e3\n",
     [](FCameraSettings& s) { s.InterpolationSpeed = 1000; }},
    {"FloatLeadingBlankAndSign", "[collision]\nretract-speed = -2.5\n", [](FCameraSettings& s) { s.RetractSpeed = -2.5f; }},
    {"FloatEmptyUnchanged", "[collision]\nspringback-speed =\n", NoEdit},
    {"FloatNotANumberUnchanged", "[collision]\nspringback-speed = nan\n", NoEdit},
    {"FloatInfinityUnchanged", "[collision]\nspringback-speed = inf\n", NoEdit},
    {"FloatBeyondFloatRangeUnchanged", "[collision]\nspringback-speed = 1e39\n", NoEdit},
    {"BoolYes", "[common]\ntrack-config-changes = Yes\n", [](FCameraSettings& s) { s.TrackConfigChanges = true; }},
    {"BoolOff", "[common]\ntrack-config-changes = off\n", [](FCameraSettings& s) { s.TrackConfigChanges = false; },
     false, [](FCameraSettings& s) { s.TrackConfigChanges = true; }},
    {"BoolUnknownWordKeepsCurrent", "[common]\ntrack-config-changes = maybe\n", NoEdit, false,
     [](FCameraSettings& s) { s.TrackConfigChanges = true; }},
    // The report goes by the value a load ends with: turned off, nothing more is written.
    {"LogSettingsOffWritesNoReport", "[common]\nlog-settings = off\n", [](FCameraSettings& s) { s.LogSettings = false; },
     false, [](FCameraSettings& s) { s.LogSettings = true; }},
    {"StrayLastWordAppliesNothing", "[common]\noffset = 1 2 3\ninterpolation-speed = 4\nstray\n", NoEdit, true},
    {"UnclosedSectionAppliesNothing", "[common]\noffset = 1 2 3\n[collision\n", NoEdit, true},
    {"KeyOutsideSectionIgnored", "offset = 1 2 3\n", NoEdit},

    // The vector value rules, on offset-lockon, whose default is (0.8, 0, 0.2).
    {"VectorCommas", "[common]\noffset-lockon = 0.8, -0.2, 0.1\n",
     [](FCameraSettings& s) { s.OffsetLockon = {0.8f, -0.2f, 0.1f}; }},
    {"VectorParentheses", "[common]\noffset-lockon = (0.8 -0.2 0.1)\n",
     [](FCameraSettings& s) { s.OffsetLockon = {0.8f, -0.2f, 0.1f}; }},
    {"VectorSlashes", "[common]\noffset-lockon = 0.8/-0.2/0.1\n",
     [](FCameraSettings& s) { s.OffsetLockon = {0.8f, -0.2f, 0.1f}; }},
    {"VectorPlusBlanked", "[common]\noffset-lockon = +1 2 3\n", [](FCameraSettings& s) { s.OffsetLockon = {1, 2, 3}; }},
    {"VectorExponentRejected", "[common]\noffset-lockon = 1e3 2 3\n", NoEdit},
    {"VectorTwoNumbersRejected", "[common]\noffset-lockon = 1 2\n", NoEdit},
    {"VectorFourNumbersRejected", "[common]\noffset-lockon = 1 2 3 4\n", NoEdit},
    {"VectorLoneMinusRejected", "[common]\noffset-lockon = 1 - 2 3\n", NoEdit},
    {"VectorEmptyRejected", "[common]\noffset-lockon =\n", NoEdit},
    {"VectorBeyondFloatRangeRejected",
     "[common]\noffset-lockon = 1 2 1000000000000000000000000000000000000000\n", NoEdit},
};

// Each row gets its own fixture and so its own config folder; the rows do not depend on the order
// they run in.
class LoadTest : public testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { LogFilePath = "load.log"; }
    ConfigScratch folder_;
};

// One load per row, checked against the whole record and the log. Value types differ on a repeated
// key: a float takes the first value, while a vector or a bool keeps what it had. They differ on
// exponents too: 1e3 is fine for a float but makes a vector invalid.
TEST_P(LoadTest, AppliesFileOrNothing) {
    const LoadCase& c = GetParam();
    if (c.file) WriteFile(folder_.ConfigFile(), *c.file);

    FCameraSettings settings;
    c.start(settings);
    // Copied after start and before the load, so the starting edit is part of what is expected.
    // For "maybe" as a bool, start sets true, expect does nothing, and true must remain.
    FCameraSettings expected = settings;
    c.expect(expected);

    settings.Load(OwnModule());

    ExpectSameSettings(settings, expected);
    std::vector<std::string> lines{ReadingLine()};
    if (c.error) lines.push_back(kErrorLine);
    // What the findings say is the diagnosis tests' business.
    std::vector<std::string> logged = LogMessages(ReadFile("load.log"));
    // Removes only the "Config: " findings. Report lines begin with "Settings: " and stay, so an
    // unwanted report fails the comparison; LogSettingsOffWritesNoReport depends on that.
    std::erase_if(logged, [](const std::string& line) { return line.rfind("Config: ", 0) == 0; });
    EXPECT_EQ(logged, lines);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// Three loads into the same record show that a load writes over what is there and does not first
// go back to the defaults.
TEST(ReloadTest, FieldKeepsLastLoadedValueWhenKeyOrFileGoes) {
    ConfigScratch folder;
    LogFilePath = "reload.log";
    FCameraSettings settings;
    WriteFile(folder.ConfigFile(), "[common]\ninterpolation-speed = 7\noffset = 1 2 3\n");
    settings.Load(OwnModule());

    // The speed is no longer in the file. Its default is 0, so the 7 checked below can only come
    // from the first load.
    WriteFile(folder.ConfigFile(), "[common]\noffset = 4 5 6\n");
    settings.Load(OwnModule());
    EXPECT_EQ(settings.InterpolationSpeed, 7.0f);
    EXPECT_EQ(settings.Offset.x, 4.0f);

    // With the file gone the load fails, and the offset 4, 5, 6 of the second load must stay.
    std::filesystem::remove(folder.ConfigFile());
    settings.Load(OwnModule());
    EXPECT_EQ(settings.InterpolationSpeed, 7.0f);
    EXPECT_EQ(settings.Offset.z, 6.0f);
}

std::string ReportHead() {
    // The leading std::string makes each + join strings; two bare literals cannot be added.
    return std::string("Settings: camrig ") + CAMRIG_VERSION + ", settings from " + OwnBaseName() + "\\config.ini";
}

// Matches a whole line, not a part of one.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The record starts with log-settings off and this very file turns it on. The report still appears
// for the same load, as it goes by the value after loading.
TEST(SettingsReportLog, FollowsTheReadingLineWhenLogSettingsIsOn) {
    ConfigScratch folder;
    LogFilePath = "report.log";
    WriteFile(folder.ConfigFile(), "[common]\nlog-settings = true\nofset = 1 2 3\n");
    FCameraSettings settings;
    settings.Load(OwnModule());

    const std::vector<std::string> lines = LogMessages(ReadFile("report.log"));
    // Guards the fixed indexes below, which would otherwise read past the end of a short log.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], ReadingLine());
    EXPECT_EQ(lines[1], ReportHead());
    // No "Config: " line may follow: with the report on, the misspelt key is named there and not a
    // second time as a finding.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Settings: ", 0), 0u) << lines[i];
    EXPECT_TRUE(Has(lines, "Settings: [common] log-settings = true (line 2)"));
    EXPECT_TRUE(Has(lines, "Settings: line 3: unknown key ofset in [common]: no effect (did you mean offset?)"));
}

TEST(SettingsReportLog, RejectedReloadSaysWhyAndWhatIsKept) {
    ConfigScratch folder;
    LogFilePath = "report.log";
    FCameraSettings settings;
    // Set on the record itself, since a refused file could not turn it on.
    settings.LogSettings = true;
    // Differs from both the default and the file's 4, 5, 6, so the report shows which of the three
    // was kept. No load has run before, yet the value is reported as kept from one, while the
    // untouched speed counts as default.
    settings.Offset = {1, 2, 3};
    WriteFile(folder.ConfigFile(), "[common]\noffset = 4 5 6\nstray\n");
    settings.Load(OwnModule());

    const std::vector<std::string> lines = LogMessages(ReadFile("report.log"));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], ReadingLine());
    EXPECT_EQ(lines[1], kErrorLine);
    EXPECT_EQ(lines[2], ReportHead());
    EXPECT_EQ(lines[3], "Settings: line 3: neither a [section], a key = value nor a comment: \"stray\"");
    EXPECT_EQ(lines[4], "Settings: the file is rejected as a whole: nothing in it is applied");
    EXPECT_TRUE(Has(lines, "Settings: [common] offset = 1, 2, 3 (kept from an earlier load)"));
    EXPECT_TRUE(Has(lines, "Settings: [common] interpolation-speed = 0 (default)"));
}

// Covers too few numbers, too many, none, and "- . -", which has three pieces but no digit in any
// of them.
TEST(ParseVector3Test, RejectionLeavesOutputUntouched) {
    for (const char* text : {"1 2", "1 2 3 4", "", "- . -"}) {
        // Set afresh for each text, with three different values, so that even a partial write
        // would be seen.
        FVector3 out{7, 8, 9};
        EXPECT_FALSE(ParseVector3(text, out)) << text;
        EXPECT_EQ(out.x, 7.0f);
        EXPECT_EQ(out.y, 8.0f);
        EXPECT_EQ(out.z, 9.0f);
    }
}

// The folder has to go before the extension. For "D:\my.mods\noext", cutting at the last dot first
// would leave "D:\my" and then "my" instead of "noext". Only the last extension is dropped, so
// "my.cam.dll" gives "my.cam", and a name that is all extension gives an empty string.
TEST(ModuleBaseNameTest, DropsFolderThenExtension) {
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"D:\\Games\\plugins\\example.dll", "example"},
        {"D:\\mods\\my.cam.dll", "my.cam"},
        {"D:\\mods\\noext", "noext"},
        {"D:\\mods\\.dll", ""},
        {"", ""},
        {"D:\\my.mods\\example.dll", "example"},
        {"D:\\my.mods\\noext", "noext"},
        {"mods/example.dll", "mods/example"},  // only '\' separates
        {"example.dll", "example"},
        {"D:\\mods\\", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ModuleBaseName(c.path), c.base) << c.path;
}

}  // namespace
