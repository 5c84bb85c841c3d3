// What a load says about a file with mistakes in it, with log-settings off:
// real files in the places players put them, through the real loader, the
// real parser and the real log.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "rig/camera_settings.h"
#include "settings/config_file.h"
#include "settings/config_text.h"
#include "settings/config_whereabouts.h"
#include "settings/ini_lines.h"
#include "settings/settings_report.h"
#include "tests/settings/config_scratch.h"
#include "tests/support/log_messages.h"
#include "tests/support/utf16_text.h"

namespace fs = std::filesystem;

namespace {

// Comes straight after the "Reading config file" line when a load applies nothing; the line with
// the reason follows it.
constexpr const char* kErrorLine = "An error occurred reading the config file";

// Changes text in place, from left to right. The search goes on behind the inserted text, so a
// replacement that itself holds `from` is not expanded again. `from` must not be empty: an empty
// string is found at every position and the loop would not end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Expects bare LF ends: a text that already has CRLF would come out with "\r\r\n", which decodes
// to a different text.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

using Setup = void (*)(const ConfigScratch&);
// The default step, so that the test can call Prepare without a null check.
void Nothing(const ConfigScratch&) {}

// One row of the table: what is on disk before the load, and what the load must log. Name becomes
// part of the gtest name, so it has to be unique and made of letters, digits or underscores.
struct FindingCase {
    const char* Name;
    // No value and an empty string differ: with an empty string WriteFile is still called, and the
    // load finds a file with nothing in it.
    std::optional<std::string> File;  // bytes of config.ini; no file when empty
    // The log after "Reading config file": {dir} stands for the working folder,
    // {cfg} for the config folder in it, {base} for the module's base name; a
    // line ending in '*' needs only to begin with what comes before.
    std::vector<std::string> Log;
    // Runs after File is written, so it can add to or take away from the finished folder.
    Setup Prepare = Nothing;
};

const std::string kRefusedUtf16 = Utf16Bytes("[common]\noffset = 1 2 3\n", EByteOrder::Little, true, false);

// Line numbers count from 1 and include comments and blank lines. An empty Log means that only the
// reading line is written. In CommaDecimals the comma separates vector numbers, so "1,5, 0,3, 0,1"
// gives six, while a single number simply stops at it and "0,5" becomes 0. Texts with zero bytes
// need an explicit length, as in Utf32, because a string built from a bare literal ends at the
// first zero. That row also starts with FF FE, the UTF-16 little-endian mark, so the two zero
// bytes after it must decide.
const FindingCase kFindingCases[] = {
    {"CleanFileAddsNothing",
     "; a tidy file\n[common]\noffset = 1 2 3 ; right shoulder\n  \n[lock-on]\nnear-target-offset-adjust = 0.5\n", {}},
    {"ValueOutsideItsRangeIsUsedQuietly", "[lock-on]\nnear-target-offset-adjust = 2\n", {}},
    {"BytesThatAreNotUtf8InAComment", "; f\xFCr Bogen\n[common]\noffset = 1 2 3\n", {}},
    {"MisspeltKey", "[common]\nofset = 1 2 3\n",
     {"Config: line 2: unknown key ofset in [common]: no effect (did you mean offset?)"}},
    {"CommaDecimals", "[common]\noffset = 1,5, 0,3, 0,1\n[animation]\nzoom-offset-multiplier = 0,5\n",
     {"Config: line 2: offset = \"1,5, 0,3, 0,1\" gives 6 numbers (1, 5, 0, 3, 0, 1), not three; keeps 0.8, -0.2, 0.1",
      "Config: line 4: zoom-offset-multiplier = \"0,5\" is read as 0 (\",5\" after the number has no effect)"}},
    {"VectorWithTwoNumbers", "[common]\noffset-lockon = 0.5 0.2\n",
     {"Config: line 2: offset-lockon = \"0.5 0.2\" gives 2 numbers (0.5, 0.2), not three; keeps 0.8, 0, 0.2"}},
    {"Percentage", "[animation]\nzoom-offset-multiplier = 66.7%\n",
     {"Config: line 2: zoom-offset-multiplier = \"66.7%\" is read as 66.7 (\"%\" after the number has no effect)"}},
    {"MisplacedKeysAndSection", "retract-speed = 1\n[camera]\noffset = 1 2 3\n[common]\nspringback-speed = 4\n",
     {"Config: line 1: retract-speed stands before any [section] and has no effect (it belongs in [collision])",
      "Config: line 2: unknown section [camera]: nothing in it has an effect",
      "Config: line 3: offset is in the unknown section [camera] and has no effect (it belongs in [common])",
      "Config: line 5: springback-speed belongs in [collision], not [common]: no effect here"}},
    {"KeyGivenTwice", "[common]\ninterpolation-speed = 4\ninterpolation-speed = 9\n",
     {"Config: line 3: interpolation-speed given again (first on line 2): only the first value counts, this one has "
      "no effect"}},
    {"IndentedKey", "[common]\noffset = 1 2 3\n  interpolation-speed = 5\n",
     {"Config: line 3: indented, so the parser reads it as more of the value of offset (line 2), not as a key of its "
      "own"}},
    {"MistakeInAUtf16File", Utf16Bytes("[common]\nofset = 1 2 3\n", EByteOrder::Little),
     {"Config: line 2: unknown key ofset in [common]: no effect (did you mean offset?)"}},

    // The file is not read: the error line and one line with the reason.
    {"MissingFile", std::nullopt, {kErrorLine, "Config: no config.ini in {cfg}"}},
    {"MissingFolder", std::nullopt, {kErrorLine, "Config: no config.ini in {cfg} (there is no such folder)"},
     [](const ConfigScratch& s) { fs::remove(s.ConfigFolder()); }},
    {"ConfigFlatInTheWorkingFolder", std::nullopt,
     {kErrorLine,
      "Config: no config.ini in {cfg}; {dir}\\config.ini lies in the working folder itself, not in its {base} folder: "
      "move it into {cfg}"},
     [](const ConfigScratch& s) { WriteFile(s.ConfigFolder().parent_path() / "config.ini", "[common]\n"); }},
    {"ConfigInTheFolderOfTheUsualName", std::nullopt,
     {kErrorLine,
      "Config: no config.ini in {cfg}; {dir}\\camrig\\config.ini is in the folder of the plug-in's usual name, but "
      "this copy of the plug-in is named {base}: move it into {cfg}"},
     [](const ConfigScratch& s) {
         // Works only while the test module is not itself called camrig. Otherwise this would be
         // the config folder proper, and the file below would simply be loaded.
         fs::create_directory(s.ConfigFolder().parent_path() / "camrig");
         WriteFile(s.ConfigFolder().parent_path() / "camrig" / "config.ini", "[common]\n");
     }},
    {"SavedWithATxtEnding", std::nullopt,
     {kErrorLine,
      "Config: no config.ini in {cfg}; {cfg}\\config.ini.txt is there: rename it config.ini (Windows hides the .txt "
      "ending)"},
     [](const ConfigScratch& s) { WriteFile(s.ConfigFolder() / "config.ini.txt", "[common]\n"); }},
    {"FolderInsteadOfAFile", std::nullopt, {kErrorLine, "Config: cannot open {cfg}\\config.ini: access denied"},
     [](const ConfigScratch& s) { fs::create_directory(s.ConfigFile()); }},
    {"RefusedLine", "[common]\noffset = 1 2 3\nstray\n",
     {kErrorLine, "Config: line 3: neither a [section], a key = value nor a comment: \"stray\""}},
    {"RefusedLineWithBytesThatAreNotUtf8", "[common]\nstr\xE4y\n",
     {kErrorLine,
      "Config: line 2: neither a [section], a key = value nor a comment: \"str\\xE4y\" (the byte 0xE4 is not UTF-8)"}},
    {"UnclosedSection", "[common\noffset = 1 2 3\n",
     {kErrorLine, "Config: line 1: a section header without its ']': \"[common\""}},
    {"Utf16WithoutItsMark", kRefusedUtf16,
     {kErrorLine, "Config: line 1: NUL bytes, which no text holds (UTF-16 saved without its byte-order mark?): the "
                  "file is not read (save it as UTF-8)"}},
    {"Utf32", std::string("\xFF\xFE\0\0[\0\0\0", 8),
     {kErrorLine, "Config: line 1: a UTF-32 byte-order mark; UTF-32 is not read: the file is not read (save it as "
                  "UTF-8)"}},
};

// gtest builds a new fixture for each row, so no row sees the files of another. folder_ is
// constructed before SetUp runs; the log name is relative and depends on the directory that is
// current when the log is opened.
class FindingTest : public testing::TestWithParam<FindingCase> {
protected:
    void SetUp() override { LogFilePath = "diagnosis.log"; }
    ConfigScratch folder_;
};

// Sets up the disk from the row, loads once, then compares the whole log line by line. An
// additional line fails the test just as a missing one does, which is how the rows with an empty
// Log prove that nothing is reported.
TEST_P(FindingTest, OneLinePerMistakeOrTheReasonTheFileIsNotRead) {
    const FindingCase& c = GetParam();
    if (c.File) WriteFile(folder_.ConfigFile(), *c.File);
    // The order matters for rows that change the folder. MissingFolder relies on fs::remove, which
    // deletes a directory only when it is empty, so that row must have no File.
    c.Prepare(folder_);

    // A fresh record: the "keeps 0.8, -0.2, 0.1" texts therefore show defaults, and log-settings
    // is off. With it on, the findings would appear as "Settings: " lines of the report instead.
    FCameraSettings settings;
    settings.Load(OwnModule());

    // Expected in every row, even without a file or folder. It holds the relative name, not the
    // full path.
    std::vector<std::string> expected{"Reading config file: " + OwnBaseName() + "\\config.ini"};
    // Taken by value, because the placeholders are filled in on the copy while the table stays
    // constant.
    for (std::string line : c.Log) {
        // Folder names differ from run to run, so the table cannot spell them out. LoggedPath puts
        // them in the form that the messages use.
        Replace(line, "{cfg}", LoggedPath(folder_.ConfigFolder()));
        Replace(line, "{dir}", LoggedPath(folder_.ConfigFolder().parent_path()));
        Replace(line, "{base}", OwnBaseName());
        expected.push_back(line);
    }
    std::vector<std::string> logged = LogMessages(ReadFile("diagnosis.log"));
    // Has to be an ASSERT: the loop below indexes expected by the size of logged and would run
    // past its end if the log were longer. On failure the whole log is printed.
    ASSERT_EQ(logged.size(), expected.size()) << testing::PrintToString(logged);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        // back() needs a character to look at, so no expected line may be empty. "abc*" accepts
        // "abcdef"; a logged line shorter than the prefix just compares unequal, since substr
        // stops at the end of the line.
        if (expected[i].back() == '*') {
            expected[i].pop_back();
            EXPECT_EQ(logged[i].substr(0, expected[i].size()), expected[i]);
        } else {
            EXPECT_EQ(logged[i], expected[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FindingTest, testing::ValuesIn(kFindingCases),
                         [](const testing::TestParamInfo<FindingCase>& info) { return info.param.Name; });

// The same text saved the ways players' editors save it is the same config:
// the same values, the same findings, the same report but for the line that
// names the encoding.
TEST(Encodings, TheSameTextReadsTheSameInEveryEncoding) {
    const std::string text =
        "; Kamera f\xC3\xBCr B\xC3\xB6gen \xF0\x9F\x8E\xA5 \xE2\x80\x94 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\n"
        "[common]\noffset = 1 2 3 ; rechts\nofset = 1\n[animation]\nzoom-offset-multiplier = 0.5\n";
    // The UTF-8 forms, with or without a mark, add no encoding line to the report; the UTF-16
    // forms add one as its second line.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* EncodingLine;  // null: none
    } saved[] = {
        {"UTF-8", text, nullptr},
        {"UTF-8 with CRLF", WithCrLf(text), nullptr},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text, nullptr},
        {"UTF-16 LE (Notepad's Unicode, PowerShell 5's >)", Utf16Bytes(text, EByteOrder::Little),
         "Settings: the file is in UTF-16 (little-endian, with a byte-order mark) and is read as its text"},
        {"UTF-16 BE", Utf16Bytes(text, EByteOrder::Big, false),
         "Settings: the file is in UTF-16 (big-endian, with a byte-order mark) and is read as its text"},
    };
    ConfigScratch folder;
    LogFilePath = "encodings.log";
    // Filled in the first round and then the yardstick for the later ones, so the first row, plain
    // UTF-8, sets what the others must match.
    std::optional<std::vector<std::string>> firstReport;
    for (const auto& s : saved) {
        SCOPED_TRACE(s.Name);
        WriteFile(folder.ConfigFile(), s.Bytes);
        // The log is compared as a whole below, so lines from the round before must be gone. In
        // the first round there is no file yet, and fs::remove then just returns false.
        fs::remove("encodings.log");
        FCameraSettings settings;
        settings.Load(OwnModule());
        // 1, 3 and 0.5 have exact float values, so plain equality is enough.
        EXPECT_EQ(settings.Offset.x, 1.0f);
        EXPECT_EQ(settings.Offset.z, 3.0f);
        EXPECT_EQ(settings.ZoomOffsetMultiplier, 0.5f);
        EXPECT_EQ(LogMessages(ReadFile("encodings.log")),
                  (std::vector<std::string>{"Reading config file: " + OwnBaseName() + "\\config.ini",
                                            "Config: line 4: unknown key ofset in [common]: no effect (did you mean "
                                            "offset?)"}));

        // The same file is read a second time by hand, because the report is needed as a list of
        // lines and the load above, with log-settings off, does not write it.
        const FConfigFile file = ReadConfigFile(folder.ConfigFile().string());
        // Stops the test here if the parse failed, as the steps below use the parsed file.
        ASSERT_EQ(file.ParseError(), 0);
        // Compared with the original LF text: the mark, the CRs and the UTF-16 form must all have
        // gone.
        EXPECT_EQ(file.Text.Text, text);
        FCameraSettings after;
        // Fills `after` and returns what was read. The report gets this together with a default
        // record as the state before, so it can tell what the file changed.
        const FKeysRead read = ApplyConfig(after, *file.Ini);
        std::vector<std::string> report = ReportSettings({"config.ini", file, read, FCameraSettings{}, after}).Lines;
        // The second line is read and perhaps erased next, so it must exist.
        ASSERT_GE(report.size(), 2u);
        if (s.EncodingLine != nullptr) {
            EXPECT_EQ(report[1], s.EncodingLine);
            // Takes out the one line that may differ, so that the rest can be compared with the
            // first report.
            report.erase(report.begin() + 1);
        }
        if (!firstReport) firstReport = report;
        EXPECT_EQ(report, *firstReport);
    }
}

// Bytes that break their encoding, and what a text-mode read makes of line ends.
TEST(Encodings, DecodingNamesWhatBreaksTheEncoding) {
    // In CrLfReadAsLf only a CR directly before an LF is dropped: "b\r\r\n" becomes "b\r\n", and
    // the CR in "c\rd" stays. Broken UTF-8 is kept byte for byte, while a broken UTF-16 unit
    // becomes the replacement character EF BF BD. Some literals are split, as in "\xFF\xFE" "a",
    // because a hex escape swallows all hex digits after it and 'a' is one.
    const struct {
        const char* Name;
        std::string Bytes;
        EConfigEncoding Encoding;
        // Empty for NotText, even when readable characters come before the NUL.
        std::string Text;
        // Counts from 1; 0 goes with an empty Problem and means that nothing is wrong. Two bad
        // bytes, as in NotUtf8KeptByteForByte, still give one problem.
        int ProblemLine;
        std::string Problem;
    } cases[] = {
        {"CrLfReadAsLf", "a\r\nb\r\r\nc\rd", EConfigEncoding::Utf8, "a\nb\r\nc\rd", 0, ""},
        {"CtrlZEndsTheText", "[common]\n\x1A stray", EConfigEncoding::Utf8, "[common]\n", 0, ""},
        {"Utf8MarkDropped", "\xEF\xBB\xBF[a]", EConfigEncoding::Utf8, "[a]", 0, ""},
        {"NotUtf8KeptByteForByte", "a\n; \xE9t\xE9", EConfigEncoding::Utf8, "a\n; \xE9t\xE9", 2,
         "the byte 0xE9 is not UTF-8"},
        {"OverlongUtf8", "; \xC0\xAF", EConfigEncoding::Utf8, "; \xC0\xAF", 1, "the byte 0xC0 is not UTF-8"},
        {"Utf8Surrogate", "x\n\n; \xED\xA0\x80", EConfigEncoding::Utf8, "x\n\n; \xED\xA0\x80", 3,
         "the byte 0xED is not UTF-8"},
        {"Utf16SurrogatePair", std::string("\xFE\xFF\xD8\x3C\xDF\xA5\0\n", 8), EConfigEncoding::Utf16BE,
         "\xF0\x9F\x8E\xA5\n", 0, ""},
        {"Utf16LoneSurrogate", std::string("\xFF\xFE" "a\0\n\0\x3D\xD8" "b\0", 10), EConfigEncoding::Utf16LE,
         "a\n\xEF\xBF\xBD" "b", 2, "the lone surrogate 0xD83D is not UTF-16"},
        {"Utf16OddLength", std::string("\xFF\xFE" "a\0\r\0\n\0b", 9), EConfigEncoding::Utf16LE,
         "a\n\xEF\xBF\xBD", 2, "the file ends in half a UTF-16 character"},
        {"NulBytes", std::string("[a]\nb\0", 6), EConfigEncoding::NotText, "", 2,
         "NUL bytes, which no text holds (UTF-16 saved without its byte-order mark?)"},
        {"Utf16WithANul", std::string("\xFF\xFE" "a\0\0\0", 6), EConfigEncoding::NotText, "", 1,
         "NUL bytes, which no text holds (UTF-16 saved without its byte-order mark?)"},
        {"Utf32BigEndian", std::string("\0\0\xFE\xFF\0\0\0a", 8), EConfigEncoding::NotText, "", 1,
         "a UTF-32 byte-order mark; UTF-32 is not read"},
        {"Empty", "", EConfigEncoding::Utf8, "", 0, ""},
        {"OnlyAUtf16Mark", "\xFF\xFE", EConfigEncoding::Utf16LE, "", 0, ""},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows run inside one test.
        SCOPED_TRACE(c.Name);
        const FConfigText text = DecodeConfigText(c.Bytes);
        EXPECT_EQ(text.Encoding, c.Encoding);
        EXPECT_EQ(text.Text, c.Text);
        EXPECT_EQ(text.ProblemLine, c.ProblemLine);
        EXPECT_EQ(text.Problem, c.Problem);
    }
}

// What only the report says: things that do have their effect, but need a word.
TEST(ReportRemarks, RangeAndEncodingAreNamedWithoutCountingAsIgnored) {
    ConfigScratch folder;
    WriteFile(folder.ConfigFile(), "; f\xFCr\n[lock-on]\nnear-target-offset-adjust = 2\ndynamic-y-offset = -5\n");
    const FConfigFile file = ReadConfigFile(folder.ConfigFile().string());
    FCameraSettings after;
    const FKeysRead read = ApplyConfig(after, *file.Ini);
    const FSettingsReport report = ReportSettings({"config.ini", file, read, FCameraSettings{}, after});

    EXPECT_EQ(after.NearTargetOffsetAdjust, 2.0f) << "a value outside its range is still used";
    EXPECT_EQ(report.Ignored, 0);
    EXPECT_EQ(report.Findings, std::vector<std::string>{});
    std::vector<std::string> notes;
    // Keeps the remarks that name a line and drops the rest of the report, such as the "Settings:
    // [common] ..." lines for single keys. rfind with position 0 tests only the start of the line.
    for (const std::string& line : report.Lines) {
        if (line.rfind("Settings: line ", 0) == 0) notes.push_back(line);
    }
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Settings: line 1: the byte 0xFC is not UTF-8; the file is read byte for byte (save it as "
                         "UTF-8)",
                         "Settings: line 3: near-target-offset-adjust = 2 is outside its range, 0 to 1; it is used "
                         "as written"}));
}

// The plug-in beside its config instead of under the working folder.
TEST(Whereabouts, ConfigBesideTheModuleIsNamed) {
    // Two separate folders: the load would look under the first, while the config and the supposed
    // module are in the second. No camrig.dll is ever created, so the description must work from
    // the module's path alone.
    ConfigScratch working;
    ScratchFolder mods;
    WriteFile(mods.Path() / "config.ini", "[common]\n");
    const std::string module = LoggedPath(mods.Path() / "camrig.dll");
    const std::string folder = LoggedPath(working.ConfigFolder());
    EXPECT_EQ(DescribeMissingConfig(OwnBaseName() + "\\config.ini", module),
              "no config.ini in " + folder + "; " + LoggedPath(mods.Path() / "config.ini") +
                  " lies beside the plug-in, but the config is read from under the game's working folder: move it "
                  "into " + folder);
    // The module in the working folder itself: a config.ini there is the flat kind.
    EXPECT_EQ(DescribeMissingConfig(OwnBaseName() + "\\config.ini", LoggedPath(working.ConfigFolder().parent_path() /
                                                                                "camrig.dll")),
              "no config.ini in " + folder);
}

// An over-long line: the parser this build links reads it in pieces or refuses
// it, and the one reason says which.
TEST(OverLongLine, TheReasonNamesTheLine) {
    ConfigScratch folder;
    LogFilePath = "long.log";
    // The second line has 26 characters before the x's and 256 in all. A parser that takes 199 at
    // a time is left with 256 - 199 = 57 x's, which it reads as a line of their own and refuses
    // for want of a '='. Changing the text or the 230 changes the 57 below.
    WriteFile(folder.ConfigFile(), "[common]\ninterpolation-speed = 5 ; " + std::string(230, 'x') + "\n");
    FCameraSettings settings;
    settings.Load(OwnModule());
    const std::string reason =
        ParserReadsLongLinesInPieces()
            ? "Config: line 2: past its 199th character, neither a [section], a key = value nor a comment: \"" +
                  std::string(57, 'x') + "\""
            : "Config: line 2: longer than 199 characters, which this build's INI parser refuses";
    // Either way the file is refused, so the error line stands before the reason in both builds.
    EXPECT_EQ(LogMessages(ReadFile("long.log")),
              (std::vector<std::string>{"Reading config file: " + OwnBaseName() + "\\config.ini", kErrorLine, reason}));
}

}  // namespace
