// The real camrig-check --game over executables made in the test, PE32+ and
// ELF64: where each row is found, what the doctor proposes for a row that is
// missing, the config's patterns, and files it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hooks/byte_pattern.h"
#include "hooks/hook_table.h"
#include "tests/tools/check_run.h"
#include "tests/tools/executable_builder.h"

namespace {

// The gap also stands before the first row, so row 0 begins at code offset 64, RVA 0x1040 in both
// formats.
constexpr std::size_t Gap = 64;  // filler between rows
constexpr std::uint8_t Filler = 0xCC, WildcardFill = 0x11;

// The code of a game build: every row's pattern with its wildcards filled,
// Gap filler bytes before each. edit may change a row's bytes first.
struct FGameCode {
    Bytes Code;
    // Indexed like HookPatterns, and counted from the start of Code; a format's CodeRva has to be
    // added to get an RVA.
    std::vector<std::size_t> RowOffsets;  // where each row's bytes begin
};

using Edit = std::function<void(std::size_t row, Bytes& bytes)>;

// Rows are laid down in HookPatterns order. Each offset is taken from the code built so far, so an
// edit that lengthens or shortens one row is already counted in the offsets of the rows after it.
FGameCode MakeGameCode(const Edit& edit = {}) {
    FGameCode game;
    for (std::size_t r = 0; r < std::size(HookPatterns); ++r) {
        Bytes bytes;
        for (std::uint16_t e : ParsePattern(HookPatterns[r].Text)) {
            // A parsed element above 0xFF is a wildcard and has no byte of its own, so it gets the
            // fixed fill value.
            bytes.push_back(e > 0xFF ? WildcardFill : static_cast<std::uint8_t>(e));
        }
        // An empty std::function throws when called, and the default argument is one.
        if (edit) edit(r, bytes);
        game.Code.insert(game.Code.end(), Gap, Filler);
        game.RowOffsets.push_back(game.Code.size());
        game.Code.insert(game.Code.end(), bytes.begin(), bytes.end());
    }
    game.Code.insert(game.Code.end(), Gap, Filler);
    return game;
}

// Gives SIZE_MAX for an unknown name. In an edit that matches no row, but a caller that indexes
// RowOffsets with the result needs a name that exists.
std::size_t RowIndex(const char* name) {
    for (std::size_t r = 0; r < std::size(HookPatterns); ++r) {
        if (std::string(HookPatterns[r].Name) == name) return r;
    }
    return SIZE_MAX;
}

// Lower-case digits without leading zeros, as the checker prints its RVAs: 4160 becomes 0x1040.
std::string Hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

struct FFormat {
    const char* Name;
    Bytes (*Make)(const Bytes&);
    std::uint64_t CodeRva;
};
const FFormat Formats[] = {{"Pe", MakePe, PeCodeRva}, {"Elf", MakeElf, ElfCodeRva}};

// The lines of the output from the row's header to the next row's.
std::vector<std::string> RowBlock(const std::vector<std::string>& lines, const char* name) {
    std::vector<std::string> block;
    bool in = false;
    for (const std::string& line : lines) {
        // A line that does not begin with a space is a header and decides anew whether the block
        // is open. Indented and empty lines leave that as it is. The ": " after the name keeps a
        // longer name with the same beginning from matching.
        if (!line.empty() && line[0] != ' ') in = line.rfind(std::string(name) + ": ", 0) == 0;
        if (in) block.push_back(line);
    }
    return block;
}

// The lines the check offers for the config, from its "[patterns]" line to
// the fingerprint.
std::string PatternsBlock(const std::vector<std::string>& lines) {
    std::string block;
    bool in = false;
    for (const std::string& line : lines) {
        if (line == "[patterns]") in = true;
        // Tested before the line is added, so the "size: " line stays out while "[patterns]"
        // itself is kept. The result can be written to a config file as it stands, and is empty
        // when the checker offered no patterns.
        if (line.rfind("size: ", 0) == 0) in = false;
        if (in) block += line + "\n";
    }
    return block;
}

// One change to the game code and what the checker must say about it. An empty Change leaves every
// row as its pattern describes it.
struct GameCase {
    const char* Name;
    Edit Change;
    // The exit code: 0 when every row is found once, 1 when a row is missing or ambiguous.
    int Code;
    // Must equal the last line of the output.
    std::string Verdict;
    // Lines the named row's block holds, with {rva} for the RVA of the row's
    // bytes in the file.
    const char* Row;
    // Each must be present in the block, in whatever order; further lines in the block do not fail
    // the test.
    std::vector<std::string> RowLines;
};

const std::string kAllFound = "8 of 8 hooks found";

// Every case runs in both formats, so expected lines hold placeholders instead of RVAs. A change
// in length counts once per byte but is reported at one position: three bytes inserted at 4 give
// "3 differences, at 4".
const GameCase kGameCases[] = {
    {"EveryRowFoundOnce", {}, 0, kAllFound, "TargetPosition", {"  found once at RVA {rva}"}},
    {"CallSiteRowReportsTheMatchNotTheTarget", {}, 0, kAllFound, "CameraTick",
     {"  found once at RVA {rva} (the call site; its call leads to RVA {call})", "  features: all camera movement"}},
    {"TwiceIsAmbiguous",
     [](std::size_t r, Bytes& b) {
         // The pattern is 37 bytes long and 8 filler bytes follow it, so the second match begins
         // 45 bytes after the first, which is the {rva+45} below. The copy is taken first because
         // inserting a vector's own range into itself is not allowed.
         if (r == RowIndex("CameraZoom")) {
             const Bytes copy = b;
             b.insert(b.end(), 8, Filler);
             b.insert(b.end(), copy.begin(), copy.end());
         }
     },
     1, "7 of 8 hooks found; found more than once: CameraZoom (the plug-in takes the first match)", "CameraZoom",
     {"  found 2 times, at RVA {rva}, {rva+45} (the plug-in takes the first)"}},
    {"ChangedBytesAreWildcardedInTheProposal",
     [](std::size_t r, Bytes& b) {
         if (r == RowIndex("TargetPosition")) {
             b[1] = 0x11;  // movups xmm0, [rcx+10] now a movups with another register
             b[20] = 0x02;
         }
     },
     1,
     "7 of 8 hooks found; lost: lock-on offset toward the target, lock-on aim correction, lock-on raise for higher "
     "enemies",
     "TargetPosition",
     {"  not found", "  closest places (up to 8 differences):", "    RVA {rva}: 2 differences, at 1, 20",
      "      proposed: 0f ?? 41 10 4c 8b c2 8b 15 ?? ?? ?? ?? 85 d2 74 20 83 ea 01 ?? 14 83 fa 01 75 16 0f 10 81 30 "
      "10 00 00 (unique in the file)"}},
    {"AddedInstructionIsTakenFromTheCode",
     [](std::size_t r, Bytes& b) {
         // mov rax, [rip+0x11223344] after the first store: its
         // displacement is the linker's, so it is wildcarded.
         if (r == RowIndex("Palanquin")) {
             const Bytes load = {0x48, 0x8B, 0x05, 0x44, 0x33, 0x22, 0x11};
             b.insert(b.begin() + 15, load.begin(), load.end());
         }
     },
     1, "7 of 8 hooks found; lost: palanquin fade", "Palanquin",
     {"    RVA {rva}: 7 differences, at 15",
      "      proposed: 40 57 48 83 ec 30 48 c7 44 24 20 fe ff ff ff 48 8b 05 ?? ?? ?? ?? 48 89 5c 24 48 48 8b fa 48 "
      "8b d9 48 8b 01 ff 90 f8 02 00 00 48 85 c0 (unique in the file)"}},
    {"InstructionAddedAfterTheFirstKeepsTheFunctionStart",
     [](std::size_t r, Bytes& b) {
         // xorps xmm5, xmm5 after sub rsp, 48: changing the three bytes
         // before it would cost as little, but the hook goes at the entry.
         if (r == RowIndex("PivotInterp")) b.insert(b.begin() + 4, {0x0F, 0x57, 0xED});
     },
     1, "7 of 8 hooks found; lost: tracking speeds", "PivotInterp",
     {"    RVA {rva}: 3 differences, at 4",
      "      proposed: 48 83 ec 48 0f 57 ed f3 41 0f 10 60 04 f3 0f 10 05 ?? ?? ?? ?? 0f 2f c4 76 0e 0f 57 c0 48 8b c2 "
      "0f 29 02 48 83 c4 48 (unique in the file)"}},
    {"DroppedByteFromTheCode",
     [](std::size_t r, Bytes& b) {
         // The removed byte gives one difference at position 5, and the proposal is 36 bytes long
         // where the pattern has 37.
         if (r == RowIndex("CameraZoom")) b.erase(b.begin() + 5);  // the push rdi
     },
     1, "7 of 8 hooks found; lost: offset while zooming", "CameraZoom",
     {"    RVA {rva}: 1 difference, at 5",
      "      proposed: 48 89 5c 24 08 48 83 ec 20 48 8b 5a 08 48 8b fa 48 85 db 0f 84 ?? ?? ?? ?? 48 8b 49 10 e8 ?? ?? "
      "?? ?? 84 c0 (unique in the file)"}},
    {"CallSiteWithItsCallChangedHasNoProposal",
     [](std::size_t r, Bytes& b) {
         // Only one byte differs, so a close place is still found. A wildcard at position 14 would
         // drop the E8 that this row's pattern must have there, so the checker has to explain the
         // refusal instead of offering a pattern.
         if (r == RowIndex("CameraTick")) b[14] = 0xE9;  // a jump where the call was
     },
     1,
     "7 of 8 hooks found; lost: all camera movement; without CameraTick the plug-in leaves the other functions alone",
     "CameraTick",
     {"    RVA {rva}: 1 difference, at 14",
      "      no proposal: the config would refuse it: CameraTick's pattern is its call site: the byte E8 at position 14 "
      "(counted from 0) and the call's four displacement bytes after it"}},
    {"GoneRowHasNoCandidate",
     [](std::size_t r, Bytes& b) {
         // Overwriting the row at its old size leaves the offsets of all other rows unchanged,
         // while nothing near its pattern remains in the code.
         if (r == RowIndex("Collision")) b.assign(b.size(), 0x90);
     },
     1, "7 of 8 hooks found; lost: shoulder offset, lock-on offset, wall slide-in and spring-back", "Collision",
     {"  not found", "  no place in the code within 26 differences"}},
};

// Fills the placeholders for one format and one row. The call's E8 is at position 14 and the
// instruction takes five bytes, so its target counts from rva + 19. For a row at 0x1040 that is
// 0x1053 + 0x111111 = 0x112164.
std::string Expand(std::string line, const FFormat& format, const FGameCode& game, std::size_t row) {
    const std::uint64_t rva = format.CodeRva + game.RowOffsets[row];
    const auto replace = [&](const std::string& key, const std::string& value) {
        // Replaces every occurrence; this ends because no inserted value contains a key.
        for (std::size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, key.size(), value);
    };
    replace("{rva+45}", Hex(rva + 45));
    replace("{rva}", Hex(rva));
    // The call's displacement is the filled wildcards 11 11 11 00.
    replace("{call}", Hex(rva + 19 + 0x111111));
    return line;
}

// The parameter pairs a file format with a case, so each change to the code is checked in a PE and
// in an ELF file.
class GameCheckTest : public testing::TestWithParam<std::tuple<FFormat, GameCase>> {};

TEST_P(GameCheckTest, RowsAndVerdict) {
    const auto& [format, c] = GetParam();
    ScratchFolder folder;
    // The offsets returned here already include the case's change, and Expand needs them to work
    // out the expected RVAs.
    const FGameCode game = MakeGameCode(c.Change);
    const std::string file = folder.File("game.bin");
    const Bytes image = format.Make(game.Code);
    WriteFile(file, std::string(image.begin(), image.end()));

    // The bare file name is enough because RunCheck makes the scratch folder the child's working
    // directory.
    const FCheckRun run = RunCheck(folder, {"--game", "game.bin"});

    EXPECT_EQ(run.Code, c.Code) << run.Errors;
    // Calling back() on an empty vector is undefined, so a run that printed nothing has to stop
    // here.
    ASSERT_FALSE(run.Lines.empty());
    EXPECT_EQ(run.Lines.back(), c.Verdict);
    // Searching only the named row's block keeps a line printed for another row from satisfying
    // the case.
    const std::vector<std::string> block = RowBlock(run.Lines, c.Row);
    for (const std::string& line : c.RowLines) {
        const std::string want = Expand(line, format, game, RowIndex(c.Row));
        EXPECT_TRUE(Has(block, want)) << want << "\nin:\n" << testing::PrintToString(block);
    }
    // The size is that of the whole file, headers included, not of the code alone.
    EXPECT_TRUE(Has(run.Lines, "size: " + std::to_string(image.size()) + " bytes"));
}

INSTANTIATE_TEST_SUITE_P(Builds, GameCheckTest,
                         testing::Combine(testing::ValuesIn(Formats), testing::ValuesIn(kGameCases)),
                         [](const auto& info) {
                             // Joins both names, as in PeEveryRowFoundOnce, so that a case stays
                             // unique across the two formats.
                             return std::string(std::get<0>(info.param).Name) + std::get<1>(info.param).Name;
                         });

// The doctor's proposals, written into a config's [patterns], find every row
// again, the call-site row's call included.
TEST(GameCheckConfig, ProposalsInTheConfigFindTheRows) {
    // Two runs per format: the first collects the proposals for two damaged rows, the second gets
    // them back as a config and must find all eight hooks.
    for (const FFormat& format : Formats) {
        SCOPED_TRACE(format.Name);
        ScratchFolder folder;
        const FGameCode game = MakeGameCode([](std::size_t r, Bytes& b) {
            // The extra byte moves the call from position 14 to 15. A pattern that starts one byte
            // later has its E8 at 14 again, which is why the RVA expected below is tickRva + 1.
            if (r == RowIndex("CameraTick")) b.insert(b.begin() + 3, 0x90);  // ahead of the call
            if (r == RowIndex("LockonState")) b[2] = 0xC5;
        });
        const Bytes image = format.Make(game.Code);
        WriteFile(folder.File("game.bin"), std::string(image.begin(), image.end()));
        const FCheckRun before = RunCheck(folder, {"--game", "game.bin"});
        ASSERT_FALSE(before.Lines.empty());
        EXPECT_EQ(before.Lines.back(), "6 of 8 hooks found; lost: all camera movement, lock-on tracking speed; without CameraTick the "
                                        "plug-in leaves the other functions alone");
        const std::string patterns = PatternsBlock(before.Lines);
        // The leading line break ties the name to the start of a line. Without both proposals the
        // second run would have nothing to show.
        ASSERT_NE(patterns.find("\nCameraTick = "), std::string::npos) << patterns;
        ASSERT_NE(patterns.find("\nLockonState = "), std::string::npos) << patterns;

        // PatternsBlock ends with a line break, so the CameraZoom line lands in the same
        // [patterns] section. That row is undamaged, and its short pattern must be passed over in
        // favour of the row's own.
        WriteFile(folder.File("config.ini"), patterns + "CameraZoom = 48 89\n");
        const FCheckRun after = RunCheck(folder, {"--game", "game.bin", "config.ini"});
        EXPECT_EQ(after.Code, 0) << after.Errors;
        ASSERT_FALSE(after.Lines.empty());
        EXPECT_EQ(after.Lines.back(), kAllFound);
        // Where the row's changed bytes begin, one byte before the place the proposed pattern
        // matches.
        const std::uint64_t tickRva = format.CodeRva + game.RowOffsets[RowIndex("CameraTick")];
        EXPECT_TRUE(Has(RowBlock(after.Lines, "CameraTick"),
                        "    found once at RVA " + Hex(tickRva + 1) + " (the call site; its call leads to RVA " +
                            Hex(tickRva + 1 + 19 + 0x111111) + "); the plug-in uses the config's pattern"));
        EXPECT_TRUE(Has(RowBlock(after.Lines, "CameraZoom"), "    not used: the row's own pattern is found"));
    }
}

TEST(GameCheckConfig, PatternThatDoesNotParseChangesNothing) {
    ScratchFolder folder;
    // The row is blanked so that its own pattern is not found and the config's entry for it
    // matters.
    const Bytes image = MakeElf(MakeGameCode([](std::size_t r, Bytes& b) {
                                    if (r == RowIndex("CameraAnim")) b.assign(b.size(), 0x90);
                                }).Code);
    WriteFile(folder.File("game.bin"), std::string(image.begin(), image.end()));
    WriteFile(folder.File("config.ini"), "[patterns]\nCameraAnim = 4C 8B GG\n");

    const FCheckRun run = RunCheck(folder, {"--game", "game.bin", "config.ini"});

    // The unusable entry leaves the row missing, so the exit code is still 1.
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(Has(RowBlock(run.Lines, "CameraAnim"),
                    "    cannot be used ('G' is neither a hex digit nor '?'): it changes nothing"));
}

// The checks look for fragments of the one output line, so values between them stay open. The
// file's fragment stops at the opening quote of sha256, and the hash itself is not compared.
TEST(GameCheckJson, OneObjectWithRowsAndCandidates) {
    ScratchFolder folder;
    const FGameCode game = MakeGameCode([](std::size_t r, Bytes& b) {
        if (r == RowIndex("TargetPosition")) b[1] = 0x11;
    });
    const Bytes image = MakePe(game.Code);
    WriteFile(folder.File("game.exe"), std::string(image.begin(), image.end()));

    const FCheckRun run = RunCheck(folder, {"--game", "game.exe", "--json"});

    EXPECT_EQ(run.Code, 1);
    // With --json the whole report must be a single line, which the test then searches as one
    // string.
    ASSERT_EQ(run.Lines.size(), 1u);
    const std::string& json = run.Lines[0];
    // JSON gives RVAs as decimal numbers, so these go through std::to_string and not Hex.
    const std::uint64_t rva = PeCodeRva + game.RowOffsets[RowIndex("TargetPosition")];
    const std::uint64_t zoom = PeCodeRva + game.RowOffsets[RowIndex("CameraZoom")];
    for (const std::string& part : {
             std::string("{\"file\": \"game.exe\", \"format\": \"pe32+\", \"size\": ") + std::to_string(image.size()) +
                 ", \"time_stamp\": " + std::to_string(PeTimeStamp) + ", \"sha256\": \"",
             std::string("{\"name\": \"TargetPosition\", \"pattern\": \"") + TargetPositionPattern.Text +
                 "\", \"status\": \"missing\", \"matches\": [], \"features\": [\"lock-on offset toward the target\", "
                 "\"lock-on aim correction\", \"lock-on raise for higher enemies\"], \"candidates\": [{\"rva\": " +
                 std::to_string(rva) + ", \"distance\": 1, \"differing\": [1], \"pattern\": \"0f ?? 41 10",
             std::string("\"unique\": true, \"pattern_matches\": 1}"),
             std::string("{\"name\": \"CameraZoom\", \"pattern\": \"") + CameraZoomPattern.Text +
                 "\", \"status\": \"found\", \"matches\": [" + std::to_string(zoom) +
                 "], \"features\": [\"offset while zooming\"], \"candidates\": []}",
             std::string("\"found\": 7, \"total\": 8, \"verdict\": \"7 of 8 hooks found; lost: "),
         }) {
        // The message names the missing fragment and prints the whole output beside it.
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin: " << json;
    }
}

TEST(GameCheckUnreadable, ExitTwoWithTheReason) {
    ScratchFolder folder;
    WriteFile(folder.File("notes.txt"), "not a program\n");
    Bytes truncated = MakePe(MakeGameCode().Code);
    // The headers survive whole and 100 bytes of code remain, 0x464 bytes in all. The section
    // still claims its full size, so the refusal is about .text and not about a header.
    truncated.resize(PeCodeFileOffset + 100);
    WriteFile(folder.File("cut.exe"), std::string(truncated.begin(), truncated.end()));

    const struct {
        const char* File;
        std::string Reason;
    } cases[] = {
        {"missing.exe", "camrig-check: missing.exe: cannot open it: No such file or directory\n"},
        {"notes.txt", "camrig-check: notes.txt: neither a PE nor an ELF file (it starts with neither \"MZ\" nor "
                      "\"\\x7FELF\")\n"},
        {"cut.exe", "camrig-check: cut.exe: PE: section .text: its bytes (0x" +
                        [] {
                            // Builds the same code again to get the size .text claims, so the
                            // expected text follows any change to the hook patterns.
                            char t[16];
                            std::snprintf(t, sizeof t, "%zx", MakeGameCode().Code.size());
                            return std::string(t);
                        }() +
                        " at file offset 0x400) run past the end of the file (0x464 bytes)\n"},
    };
    for (const auto& c : cases) {
        const FCheckRun run = RunCheck(folder, {"--game", c.File});
        EXPECT_EQ(run.Code, 2) << c.File;
        EXPECT_EQ(run.Errors, c.Reason);
        // Without --json the reason goes to stderr alone and stdout stays empty.
        EXPECT_TRUE(run.Lines.empty());
    }
    // With --json the reason comes as one object on stdout, and the exit code is the same 2.
    const FCheckRun json = RunCheck(folder, {"--game", "notes.txt", "--json"});
    EXPECT_EQ(json.Code, 2);
    ASSERT_EQ(json.Lines.size(), 1u);
    // rfind with position 0 tests for a prefix only, so the rest of the message is left open.
    EXPECT_EQ(json.Lines[0].rfind("{\"file\": \"notes.txt\", \"error\": \"neither a PE nor an ELF file", 0), 0u);
}

// The command lines tried are --game without a file, --game with three names, and --json without
// --game. Each must end with 2, the code an unreadable file also gives.
TEST(GameCheckCommandLine, Misuse) {
    ScratchFolder folder;
    EXPECT_EQ(RunCheck(folder, {"--game"}).Code, 2);
    EXPECT_EQ(RunCheck(folder, {"--game", "a", "b", "c"}).Code, 2);
    EXPECT_EQ(RunCheck(folder, {"--json", "config.ini"}).Code, 2);
}

}  // namespace
