// The real camrig-check program over real files: its exit status and the
// report lines that say what in the file had no effect.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "camrig_version.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/utf16_text.h"
#include "tests/tools/check_run.h"

namespace {

// The report's lines about single lines of the file, in order.
std::vector<std::string> LineNotes(const std::vector<std::string>& lines) {
    std::vector<std::string> notes;
    for (const std::string& line : lines) {
        if (line.rfind("Settings: line ", 0) == 0) notes.push_back(line.substr(10));
    }
    return notes;
}

// One file and what the program must say about it. Notes are compared in full, while Values are
// looked up one by one, so a case lists just the value lines that matter to it.
struct CheckCase {
    const char* Name;
    // No value and an empty string are different cases: without a value no file is written and the
    // status is 2, while an empty file is valid, runs on the defaults and gives 0.
    std::optional<std::string> File;  // no file at all when empty
    // In these cases 0 means the file is used as written, 1 that something in it had no effect or
    // was read differently from how it was written, and 2 that nothing could be applied. A note
    // does not by itself mean 1: a value outside its range is noted but used, and the status stays
    // 0.
    int Code;
    // In file order and without the "Settings: " in front. An empty list is a check too: the
    // report must then hold no note about a single line.
    std::vector<std::string> Notes;   // every "line N: ..." of the report
    std::vector<std::string> Values;  // value lines that must be there
};

// The length decides the expected note. "interpolation-speed = 5 ; " is 26 characters, so 173 of
// the 200 fit before the cut at 199 and 27 are left for the next piece, which has no '=' and
// rejects the file. Defined above kCases, which uses it while being initialised.
const std::string kLong(200, 'x');

// Repeated keys depend on the type, because the parser joins their values with a newline. A number
// is read from the front, so 4 and then 9 gives 4. A vector takes the numbers of both lines: "1"
// and "2 3" make three and are accepted, two full vectors make six and are not. "yes" twice
// becomes a text that matches no word, so the default stays. Vectors know no exponents either:
// "1e3 2 3" counts as the four numbers 1, 3, 2, 3.
const CheckCase kCases[] = {
    {"EveryKeyValid",
     "[common]\ntrack-config-changes = yes\nlog-settings = on\noffset = 1 2 3\noffset-lockon = (4 5 6)\n"
     "interpolation-speed = 7 ; inline comment\ntracking-speed-multiplier = 8\n"
     "tracking-speed-multiplier-lockon: 9\n[lock-on]\nnear-target-offset-adjust = 0.5\ndynamic-y-offset = 1e-1\n"
     "[animation]\nzoom-offset-multiplier = 0.25\n[collision]\nretract-speed = 13\nspringback-speed = 14\n",
     0, {},
     {"[common] track-config-changes = true (line 2)", "[common] log-settings = true (line 3)",
      "[common] offset = 1, 2, 3 (line 4)", "[common] offset-lockon = 4, 5, 6 (line 5)",
      "[common] interpolation-speed = 7 (line 6)", "[lock-on] dynamic-y-offset = 0.1 (line 11)",
      "[collision] springback-speed = 14 (line 16)"}},
    {"EmptyFileRunsOnDefaults", "", 0, {}, {"[common] offset = 0.8, -0.2, 0.1 (default)"}},
    {"NamesIgnoreCaseAndByteOrderMark", "\xEF\xBB\xBF[Common]\nOffset = 1 2 3\n", 0, {},
     {"[common] offset = 1, 2, 3 (line 2)"}},
    {"ContinuationLineIsPartOfTheValue", "[common]\noffset = 1\n  2 3\n", 0, {}, {"[common] offset = 1, 2, 3 (line 2)"}},
    {"UnknownKeyWithItsLikelyName", "[common]\nofset = 1 2 3\nzoom = 2\n= 4\n", 1,
     {"line 2: unknown key ofset in [common]: no effect (did you mean offset?)",
      "line 3: unknown key zoom in [common]: no effect", "line 4: a value without a key name: no effect"},
     {"[common] offset = 0.8, -0.2, 0.1 (default)"}},
    {"UnknownSection", "[camera]\nzoom = 1\noffset = 1 2 3\n", 1,
     {"line 1: unknown section [camera]: nothing in it has an effect",
      "line 2: zoom is in the unknown section [camera] and has no effect",
      "line 3: offset is in the unknown section [camera] and has no effect (it belongs in [common])"},
     {}},
    {"KeyBeforeAnySection", "offset = 1 2 3\n[common]\n", 1,
     {"line 1: offset stands before any [section] and has no effect (it belongs in [common])"}, {}},
    {"KeyInAnotherSection", "[common]\nretract-speed = 4\n", 1,
     {"line 2: retract-speed belongs in [collision], not [common]: no effect here"},
     {"[collision] retract-speed = 0 (default)"}},
    {"FloatNotANumber", "[collision]\nspringback-speed = fast\ninterpolation-speed = \"5\"\n[common]\n"
     "interpolation-speed = \"5\"\n", 1,
     {"line 2: springback-speed = \"fast\" is not a number; keeps 30",
      "line 3: interpolation-speed belongs in [common], not [collision]: no effect here",
      "line 5: interpolation-speed = \"5\" is not a number (write it without quotation marks); keeps 0"},
     {}},
    {"FloatBeyondAFloat", "[collision]\nspringback-speed = 1e39\nretract-speed = nan\n", 1,
     {"line 2: springback-speed = \"1e39\" is not a finite number a float can hold; keeps 30",
      "line 3: retract-speed = \"nan\" is not a finite number a float can hold; keeps 0"},
     {}},
    {"FloatReadAsLessThanWritten", "[common]\ninterpolation-speed = 1,5\n[collision]\nretract-speed = 1e-50\n", 1,
     {"line 2: interpolation-speed = \"1,5\" is read as 1 (\",5\" after the number has no effect)",
      "line 4: retract-speed = \"1e-50\" is read as 0 (too small for a float)"},
     {"[common] interpolation-speed = 1 (line 2)"}},
    {"EmptyValue", "[collision]\nspringback-speed =\n", 1, {"line 2: springback-speed has no value; keeps 30"}, {}},
    {"VectorWithoutThreeNumbers", "[common]\noffset = 1 2 metres\noffset-lockon = 1e3 2 3\n", 1,
     {"line 2: offset = \"1 2 metres\" gives 2 numbers (1, 2), not three; keeps 0.8, -0.2, 0.1",
      "line 3: offset-lockon = \"1e3 2 3\" gives 4 numbers (1, 3, 2, 3), not three (no exponents: an 'e' "
      "separates numbers); keeps 0.8, 0, 0.2"},
     {}},
    {"BoolNotAWord", "[common]\ntrack-config-changes = maybe\nlog-settings = \"true\"\n", 1,
     {"line 2: track-config-changes = \"maybe\" is neither true nor false (true, yes, on, 1; false, no, off, 0); "
      "keeps false",
      "line 3: log-settings = \"true\" is neither true nor false (true, yes, on, 1; false, no, off, 0, written "
      "without quotation marks); keeps false"},
     {}},
    {"DuplicateFloatFirstCounts", "[common]\ninterpolation-speed = 4\n[collision]\n[common]\ninterpolation-speed = 9\n",
     1, {"line 5: interpolation-speed given again (first on line 2): only the first value counts, this one has no effect"},
     {"[common] interpolation-speed = 4 (line 2)"}},
    {"DuplicateVectorReadTogether", "[common]\noffset = 1\noffset = 2 3\n", 1,
     {"line 3: offset given again (first on line 2): the parser joins the values, which read as 1, 2, 3"},
     {"[common] offset = 1, 2, 3 (lines 2, 3)"}},
    {"DuplicateVectorNumbersCountedTogether", "[common]\noffset = 1 2 3\noffset = 4 5 6\n", 1,
     {"line 3: offset given again (first on line 2): the parser joins the values, which give 6 numbers, not three; "
      "keeps 0.8, -0.2, 0.1"},
     {"[common] offset = 0.8, -0.2, 0.1 (default)"}},
    {"DuplicateBoolMatchesNoWord", "[common]\ntrack-config-changes = yes\ntrack-config-changes = yes\n", 1,
     {"line 3: track-config-changes given again (first on line 2): the parser joins the values into one that is "
      "neither true nor false, so none counts; keeps false"},
     {}},
    {"IndentedKeyIsReadAsMoreOfTheValueAbove", "[common]\noffset = 1 2 3\n  interpolation-speed = 5\n", 1,
     {"line 3: indented, so the parser reads it as more of the value of offset (line 2), not as a key of its own"},
     {"[common] offset = 1, 2, 3 (line 2)", "[common] interpolation-speed = 0 (default)"}},
    {"OverLongLineReadInPieces", "[common]\noffset = 1 2 3 ;" + std::string(190, ' ') + "  ; note\n", 1,
     {"line 2: longer than 199 characters: the parser reads the rest, \"; note\", as a line of its own"},
     {"[common] offset = 1, 2, 3 (line 2)"}},
    {"PatternOverridesOneUnusable", "[patterns]\nCameraZoom = 48 89 5C\nPalanquin = 40 5?7\n", 1,
     {"line 3: [patterns] Palanquin = \"40 5?7\" cannot be used (an odd number of digits: every byte is two "
      "(\"48\", \"??\")): only the built-in pattern is searched"},
     {"[patterns] CameraZoom = 48 89 5c (line 2): tried if the built-in pattern is not found"}},
    {"PatternRetryBeyondItsLongest", "[common]\npattern-retry-seconds = 300\n", 1,
     {"line 2: pattern-retry-seconds = \"300\" is more than 120: the plug-in looks for at most 120 s"},
     {"[common] pattern-retry-seconds = 300 (line 2)"}},
    {"PatternOverridesAllUsable", "[patterns]\nCameraAnim = 4C 8B 1D ?? ?? ?? ??\n", 0, {},
     {"[patterns] CameraAnim = 4c 8b 1d ?? ?? ?? ?? (line 2): tried if the built-in pattern is not found"}},

    // Rejected as a whole: the line and what is wrong on it.
    {"StrayWordRejectsTheFile", "[common]\noffset = 1 2 3\nstray\n", 2,
     {"line 3: neither a [section], a key = value nor a comment: \"stray\""},
     {"[common] offset = 0.8, -0.2, 0.1 (default)"}},
    {"UnclosedSectionRejectsTheFile", "[common]\n[collision\nretract-speed = 1\n", 2,
     {"line 2: a section header without its ']': \"[collision\""}, {}},
    {"OverLongCommentRejectsTheFile", "[common]\ninterpolation-speed = 5 ; " + kLong + "\n", 2,
     {"line 2: past its 199th character, neither a [section], a key = value nor a comment: \"" +
      std::string(27, 'x') + "\""},
     {"[common] interpolation-speed = 0 (default)"}},
    {"MissingFile", std::nullopt, 2, {}, {}},

    // Files players' editors make: the same text in UTF-16 says the same, and
    // bytes that are no text are named as such.
    {"Utf16FileReadAsItsText", Utf16Bytes("[common]\nofset = 1\noffset = 1 2 3\n", EByteOrder::Little), 1,
     {"line 2: unknown key ofset in [common]: no effect (did you mean offset?)"},
     {"the file is in UTF-16 (little-endian, with a byte-order mark) and is read as its text",
      "[common] offset = 1, 2, 3 (line 3)"}},
    {"Utf16BigEndianClean", Utf16Bytes("[lock-on]\nnear-target-offset-adjust = 0.5\n", EByteOrder::Big), 0, {},
     {"the file is in UTF-16 (big-endian, with a byte-order mark) and is read as its text",
      "[lock-on] near-target-offset-adjust = 0.5 (line 2)"}},
    {"Utf16WithoutItsMark", Utf16Bytes("[common]\n", EByteOrder::Little, true, false), 2,
     {"line 1: NUL bytes, which no text holds (UTF-16 saved without its byte-order mark?): the file is not read "
      "(save it as UTF-8)"},
     {"nothing is applied"}},
    {"ValueOutsideItsRange", "[lock-on]\nnear-target-offset-adjust = 2\n", 0,
     {"line 2: near-target-offset-adjust = 2 is outside its range, 0 to 1; it is used as written"},
     {"[lock-on] near-target-offset-adjust = 2 (line 2)"}},
};

// Holds nothing: each case makes its own folder in the test body, and the class just ties the case
// type to the suite.
class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ExitStatusAndNotes) {
    const CheckCase& c = GetParam();
    // Created without being made current, so the test process keeps its own directory.
    ScratchFolder folder;
    // Skipped for the case without a file, which leaves the folder empty.
    if (c.File) WriteFile(folder.File("config.ini"), *c.File);

    // The name is relative, and the report's first line is expected to repeat it just as it is
    // given here.
    const FCheckRun run = RunCheck(folder, {"config.ini"});

    EXPECT_EQ(run.Code, c.Code);
    // front() below needs at least one line, so an empty report ends the test here.
    ASSERT_FALSE(run.Lines.empty());
    // Expected for rejected and missing files too. The version comes from the same header
    // constant, so a new version number needs no edit here.
    EXPECT_EQ(run.Lines.front(), std::string("Settings: camrig ") + CAMRIG_VERSION + ", settings from config.ini");
    // Compares whole lists: one note too many fails as surely as a missing one, which shows that
    // valid lines draw no remarks.
    EXPECT_EQ(LineNotes(run.Lines), c.Notes);
    for (const std::string& value : c.Values) EXPECT_TRUE(Has(run.Lines, "Settings: " + value)) << value;
    // rfind from position 0 returns 0 just when the line starts with the prefix, so a stray line
    // without it fails the case.
    for (const std::string& line : run.Lines) EXPECT_EQ(line.rfind("Settings: ", 0), 0u) << line;
    // Status 2 has three sources here. A missing file is kept out by c.File and checked further
    // down; text with NUL bytes is not read at all and has its own wording, listed in Values; what
    // remains was refused by the parser and must say so. The order of the conditions matters, as
    // front() needs a note to look at: the cases with a file and status 2 each expect one, the
    // missing file has none.
    if (c.Code == 2 && c.File && LineNotes(run.Lines).front().find("NUL") == std::string::npos) {
        EXPECT_TRUE(Has(run.Lines, "Settings: the file is rejected as a whole: nothing in it is applied"));
    }
    if (!c.File) {
        // The log spells paths with backslashes on every system, so a folder /tmp/a is expected as
        // \tmp\a.
        EXPECT_TRUE(Has(run.Lines, "Settings: no config.ini in " + LoggedPath(folder.Path())));
        EXPECT_TRUE(Has(run.Lines, "Settings: nothing is applied"));
    }
}

// The case name becomes part of the test name, so a new case needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CheckTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.Name; });

// Covers the command line itself: no argument, the help option and one argument too many.
TEST(CheckCommandLine, DefaultPathHelpAndMisuse) {
    ScratchFolder folder;
    // The folder has to exist before WriteFile can put the config into it.
    std::filesystem::create_directory(folder.Path() / "camrig");
    WriteFile(folder.Path() / "camrig" / "config.ini", "[common]\noffset = 1 2 3\n");

    // Without an argument the program falls back to camrig\config.ini. The value line further down
    // proves that this file was really read, as the default offset is 0.8, -0.2, 0.1.
    const FCheckRun plain = RunCheck(folder, {});
    EXPECT_EQ(plain.Code, 0);
    ASSERT_FALSE(plain.Lines.empty());
    // Written with a backslash on every system, as the log spells paths.
    EXPECT_EQ(plain.Lines.front(), std::string("Settings: camrig ") + CAMRIG_VERSION +
                                       ", settings from camrig\\config.ini");
    EXPECT_TRUE(Has(plain.Lines, "Settings: [common] offset = 1, 2, 3 (line 2)"));

    // Asking for help is not an error, so the status is 0 and not the 2 of a wrong call.
    const FCheckRun help = RunCheck(folder, {"--help"});
    EXPECT_EQ(help.Code, 0);
    ASSERT_FALSE(help.Lines.empty());
    // Checks just the start of the first line, so the rest of the usage text can change freely.
    EXPECT_EQ(help.Lines.front().rfind("usage: camrig-check", 0), 0u);

    // Two files are one too many. Neither exists, and a missing file also gives 2, so the status
    // alone does not tell the two reasons apart.
    EXPECT_EQ(RunCheck(folder, {"a.ini", "b.ini"}).Code, 2);
}

}  // namespace
