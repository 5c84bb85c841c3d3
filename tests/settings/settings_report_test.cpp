// The settings report on real files: what a reload says about keys that take a
// restart, and the line scanner agreeing with the parser it stands beside.
#include <gtest/gtest.h>

#include <INIReader.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "rig/camera_settings.h"
#include "settings/config_file.h"
#include "settings/config_loader.h"
#include "settings/ini_lines.h"
#include "settings/settings_report.h"
#include "tests/support/scratch_folder.h"

namespace {

using Edit = void (*)(FCameraSettings&);
// For cases whose startup or earlier record is simply the defaults.
void NoEdit(FCameraSettings&) {}
// A record with live reload on, so a file saying false is a change and one saying true is not.
void Tracking(FCameraSettings& s) { s.TrackConfigChanges = true; }
// One multiplier away from 1 is enough. As Startup it stands for a game whose pivot code was
// changed at start; as Before it stands for an earlier load that had already brought in 1.5.
void PivotDetoured(FCameraSettings& s) { s.TrackingSpeedMultiplier = 1.5f; }

struct RestartCase {
    const char* Name;
    // When false, the report gets a null startup record, and Startup has no influence on the
    // result.
    bool Reload;         // false: the process's first load
    Edit Startup;        // the record after the first load
    Edit Before;         // and just before this one
    const char* File;
    // Compared as a whole, so an extra, missing or reordered restart line fails the case; an empty
    // list means the reload must stay silent about restarts.
    std::vector<std::string> Expected;  // the restart lines, in order
};

// Must stay above kRestartCases: objects in one source file are initialised in order, and the
// table copies this string.
const std::string kTrackingOff = "Settings: track-config-changes is now false: live reload stays on until the game restarts";
// The value is text, spelled as the report prints the number: "1.5" gives "... is now 1.5: the
// pivot code ...".
std::string PivotLine(const char* key, const char* value) {
    return std::string("Settings: ") + key + " is now " + value +
           ": the pivot code was left alone at start (both multipliers 1), so this takes effect when the game restarts";
}

// The multiplier cases vary one thing at a time. From defaults, 1.5 and 0.5 give two lines; from
// 1.5 back to 1 gives none, since 1 is what the untouched pivot code already does; with 1.5 at
// startup, 3 and 2 give none because they take effect live.
const RestartCase kRestartCases[] = {
    {"TrackingTurnedOffByAReload", true, Tracking, Tracking, "[common]\ntrack-config-changes = false\n", {kTrackingOff}},
    {"TrackingUnchanged", true, Tracking, Tracking, "[common]\ntrack-config-changes = true\n", {}},
    {"MultipliersLeaveOneWithoutThePivotDetour", true, NoEdit, NoEdit,
     "[common]\ntracking-speed-multiplier = 1.5\ntracking-speed-multiplier-lockon = 0.5\n",
     {PivotLine("tracking-speed-multiplier", "1.5"), PivotLine("tracking-speed-multiplier-lockon", "0.5")}},
    {"MultiplierBackToOneNeedsNoRestart", true, NoEdit, PivotDetoured, "[common]\ntracking-speed-multiplier = 1\n", {}},
    {"MultiplierAlreadyReportedIsNotRepeated", true, NoEdit, PivotDetoured,
     "[common]\ntracking-speed-multiplier = 1.5\n", {}},
    {"MultiplierChangesLiveWithThePivotDetour", true, PivotDetoured, PivotDetoured,
     "[common]\ntracking-speed-multiplier = 3\ntracking-speed-multiplier-lockon = 2\n", {}},
    {"PatternRetryChangedByAReload", true, NoEdit, NoEdit, "[common]\npattern-retry-seconds = 5\n",
     {"Settings: pattern-retry-seconds is now 5: the installer's later looks were set at start, so this takes "
      "effect when the game restarts"}},
    {"FirstLoadNeedsNoRestart", false, NoEdit, NoEdit,
     "[common]\ntrack-config-changes = true\ntracking-speed-multiplier = 1.5\n", {}},
};

class RestartTest : public testing::TestWithParam<RestartCase> {
protected:
    // A member, so each case gets a new folder and its config.ini cannot meet one left by another
    // case.
    ScratchFolder folder_;
};

TEST_P(RestartTest, NamesEachKeyThatWaitsForARestart) {
    const RestartCase& c = GetParam();
    const std::string path = folder_.File("config.ini");
    WriteFile(path, c.File);
    const FConfigFile file = ReadConfigFile(path);
    // Stops here on a parse error, because the steps below dereference file.Ini and would
    // otherwise compare records no file had changed.
    ASSERT_EQ(file.ParseError(), 0);
    FCameraSettings startup;
    c.Startup(startup);
    FCameraSettings before;
    c.Before(before);
    // Starts as a copy, so keys the file leaves out keep their earlier values and a difference
    // between the two records comes from ApplyConfig alone.
    FCameraSettings after = before;
    const FKeysRead read = ApplyConfig(after, *file.Ini);

    const FSettingsReport report =
        ReportSettings({"config.ini", file, read, before, after, c.Reload ? &startup : nullptr});

    std::vector<std::string> restart;
    for (const std::string& line : report.Lines) {
        // The expected restart lines share the words " is now ", which sets them apart from the
        // report's other lines. A new restart message worded without them would slip past this
        // filter.
        if (line.find(" is now ") != std::string::npos) restart.push_back(line);
    }
    EXPECT_EQ(restart, c.Expected);
    // A key that waits for a restart was still read, so it must not count as ignored.
    EXPECT_EQ(report.Ignored, 0);
}

// The names become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Reloads, RestartTest, testing::ValuesIn(kRestartCases),
                         [](const testing::TestParamInfo<RestartCase>& info) { return info.param.Name; });

std::string Lower(std::string text) {
    // The cast to unsigned char matters for bytes above 0x7F: where char is signed they are
    // negative, and std::tolower is undefined for those.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scanner finds line numbers for values that the parser reads; if the two
// ever split a file differently, the report would point at the wrong lines.
TEST(IniLinesTest, SplitsFilesAsTheParserDoes) {
    // Cut after 199 characters, inside the blanks before "8 9": the rest is indented.
    const std::string longValue = std::string(190, '7') + "   8 9";
    // In the last text, "long = " and the 190 sevens take 197 characters, so the cut at 199 leaves
    // one of the three blanks in front of "8 9". The others cover continuations, comments, a
    // byte-order mark and sections that come back.
    const std::string files[] = {
        "[common]\noffset = 1\n  2 3\n\n   4\n; c\n  # d\nk : v ; comment\nk2=v;not a comment\n",
        "\xEF\xBB\xBF  key = before\n[Sec]\nName = a\n  [indented] = b\n[sec]\nname = c\nname =\n",
        "[a]\nx = 1\n[b]\n  y = 2\n[a]\nx = 3 \t\n",
        "[common]\nk = 1 ;\xC3\xA9\n[ spaced section ]\n key=  v  \n",
        "[common]\nlong = " + longValue + "\n",
    };
    ScratchFolder folder;
    const std::string path = folder.File("config.ini");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        WriteFile(path, file);
        const FConfigFile read = ReadConfigFile(path);
        ASSERT_TRUE(read.Ini);
        const INIReader& ini = *read.Ini;
        if (file.size() > 200 && !ParserReadsLongLinesInPieces()) {
            EXPECT_EQ(ini.ParseError(), 2) << "this inih rejects the over-long line";
            continue;
        }
        ASSERT_EQ(ini.ParseError(), 0);
        const std::vector<FIniLine> lines = ScanIniText(read.Text.Text);

        // The values the parser would hand on, rebuilt from the scanned lines.
        std::map<std::pair<std::string, std::string>, std::string> values;
        // The key that a continuation line adds to; it has to outlive the loop step that set it.
        std::pair<std::string, std::string> last;
        for (const FIniLine& line : lines) {
            EXPECT_NE(line.Kind, EIniLine::NotIni) << line.Number;
            if (line.Kind == EIniLine::Key) {
                // Lowered because INIReader ignores case in section and key names: [Sec] Name and
                // [sec] name are one entry.
                last = {Lower(line.Section), Lower(line.Name)};
                // emplace leaves an existing entry alone, so a repeated key is joined with a
                // newline, as INIReader does. In the third text x is 1 and later 3 under [a],
                // which gives "1\n3".
                auto [at, fresh] = values.emplace(last, line.Value);
                if (!fresh) at->second += "\n" + line.Value;
            } else if (line.Kind == EIniLine::Continuation) {
                values[last] += "\n" + line.Value;
            }
        }
        // Without this, a scanner that found no keys would pass, since the loop below would have
        // nothing to check.
        ASSERT_FALSE(values.empty());
        for (const auto& [key, value] : values) {
            // The default text tells a key the parser does not know from one it holds with an
            // empty value.
            EXPECT_EQ(ini.Get(key.first, key.second, "<none>"), value) << key.first << " " << key.second;
        }
    }
}

TEST(IniLinesTest, FindsTheLinesThatRejectAFile) {
    const struct {
        const char* File;
        // The lines in file order. The parser's error is the first of them, while the scanner must
        // find them all: the second text gives 1 for the parser and 1 and 3 for the scanner, as
        // its "x = 1" is well formed.
        std::vector<int> Bad;
    } cases[] = {
        {"[common]\nstray\n", {2}},
        {"[common\nx = 1\nno separator here\n", {1, 3}},
        {"; key ;= 1\nname ;x = 1\n", {2}},
    };
    ScratchFolder folder;
    const std::string path = folder.File("config.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        WriteFile(path, c.File);
        const FConfigFile file = ReadConfigFile(path);
        // front() on an empty vector is undefined, so a case without a bad line has to stop here.
        ASSERT_FALSE(c.Bad.empty());
        EXPECT_EQ(file.ParseError(), c.Bad.front());
        std::vector<int> bad;
        for (const FIniLine& line : ScanIniText(file.Text.Text)) {
            // Two kinds count as bad: a line that is nothing known, and a section header without
            // its bracket. In the third text, "name ;x = 1" is bad because the comment starts
            // before the '='.
            if (line.Kind == EIniLine::NotIni || line.Kind == EIniLine::UnclosedSection) bad.push_back(line.Number);
        }
        EXPECT_EQ(bad, c.Bad);
    }
}

// An over-long line: the parser this build links either reads it in pieces,
// and the report says where the rest went, or refuses the file, and the
// report names the line instead of blaming its pieces.
TEST(SettingsReportTest, OverLongLineAsTheLinkedParserTakesIt) {
    ScratchFolder folder;
    const std::string path = folder.File("config.ini");
    // The text up to the semicolon is 16 characters, so character 199 falls among the 190 blanks
    // and the cut-off rest is blanks and "; note".
    WriteFile(path, "[common]\noffset = 1 2 3 ;" + std::string(190, ' ') + "  ; note\n");
    const FConfigFile file = ReadConfigFile(path);
    FCameraSettings before;
    FCameraSettings after = before;
    FKeysRead read;
    // When the parser refuses the file, nothing is applied: after stays equal to before and read
    // stays empty.
    if (file.ParseError() == 0) read = ApplyConfig(after, *file.Ini);
    const FSettingsReport report = ReportSettings({"config.ini", file, read, before, after, nullptr});

    const std::string expected =
        ParserReadsLongLinesInPieces()
            ? "Settings: line 2: longer than 199 characters: the parser reads the rest, \"; note\", as a line of its own"
            : "Settings: line 2: longer than 199 characters, which this build's INI parser refuses";
    // Searches the whole report, as other lines may stand around this one; on failure the lines
    // are printed.
    EXPECT_NE(std::find(report.Lines.begin(), report.Lines.end(), expected), report.Lines.end())
        << testing::PrintToString(report.Lines);
    EXPECT_EQ(report.Rejected, !ParserReadsLongLinesInPieces());
}

}  // namespace
