// A host image that holds none of the patterns the plug-in looks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hooks/byte_pattern.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

const char* const kScenario = "dt,lockon,target,target_x,target_z,zoom,palanquin,hit,fraction\n"
                              "0.1,0,0,0,0,0,0,0,1\n0.1,1,1,2,6,0,0,0,1\n0.1,1,1,2,6,1,0,1,0.5\n"
                              "0.1,0,0,0,0,0,1,0,1\n0.1,0,0,0,0,0,0,0,1\n";

// Each function's pattern broken by one instruction re-encoded with the same
// length and meaning, so the host's code behaves exactly as before.
struct FReencoding {
    const char* Row;
    const char* Pattern;
    std::size_t At;
    std::vector<std::uint8_t> Bytes;
};

const FReencoding kReencodings[] = {
    {"CameraTick", "4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8", 0, {0x4D, 0x89, 0xE1}},   // mov r9, r12
    {"TargetPosition", "0F10 41 10 4C 8B C2 8B 15", 4, {0x49, 0x89, 0xD0}},                 // mov r8, rdx
    {"LockonState", "48 8B C4 55 53 56 57 41 54 41 55 41 56 41 57 48 8D 6C 24 88", 0, {0x48, 0x89, 0xE0}},
    {"PivotInterp", "48 83 EC 48 F3 41 0F10 60 04 F3 0F10 05 ???????? 0F2F C4 76 0E 0F57 C0 48 8B C2", 25,
     {0x48, 0x89, 0xD0}},                                                                     // mov rax, rdx
    // movzx eax, byte [r10+0x99] as movzx rax: writing eax clears the upper half anyway.
    {"CameraAnim", "4C 8B 15 ???????? 41 0FB6 82 99000000 88 01", 7, {0x49}},
    {"CameraZoom", "48 89 5C 24 08 57 48 83 EC 20 48 8B 5A 08 48 8B FA", 14, {0x48, 0x89, 0xD7}},  // mov rdi, rdx
    {"Collision", "48 8B C4 55 56 57 41 54 41 55 41 56 41 57 48 8D A8 18 FE FF FF", 0, {0x48, 0x89, 0xE0}},
    {"Palanquin", "40 57 48 83 EC 30 48 C7 44 24 20 FE FF FF FF 48 89 5C 24 48 48 8B FA", 20, {0x48, 0x89, 0xD7}},
};

std::optional<std::size_t> Find(const std::string& image, const BytePattern& pattern) {
    for (std::size_t at = 0; at + pattern.size() <= image.size(); ++at) {
        std::size_t k = 0;
        while (k < pattern.size() &&
               (pattern[k] == PatternWildcard || static_cast<std::uint8_t>(image[at + k]) == pattern[k]))
            ++k;
        if (k == pattern.size()) return at;
    }
    return std::nullopt;
}

TEST(HostileImage, NoPatternAnywhereFailsEveryRowAndTheHostPlaysAsVanilla) {
    ScratchFolder dir;
    std::string image = ReadFile(SimhostPath());
    for (const FReencoding& r : kReencodings) {
        const auto at = Find(image, ParsePattern(r.Pattern));
        ASSERT_TRUE(at.has_value()) << r.Row;
        for (std::size_t i = 0; i < r.Bytes.size(); ++i) image[*at + r.At + i] = static_cast<char>(r.Bytes[i]);
    }
    for (const FReencoding& r : kReencodings) ASSERT_FALSE(Find(image, ParsePattern(r.Pattern))) << r.Row;
    const std::string host = WriteProgram(dir, "simhost_bare", image);

    std::string scenario = kScenario;
    for (int i = 0; i < 50; ++i) scenario += "0.0166667,1,1,3,5,0,0,1,0.25\n";
    WriteFile(dir.File("s.csv"), scenario);
    // Both multipliers off 1.0, so the PivotInterp row is searched too.
    WriteConfig(dir, "[common]\ntracking-speed-multiplier = 0.5\n");
    FHostOptions patched = WithArgs(PluginArgs());
    patched.Program = host;
    const FHostExit exit = RunHost(dir, patched);
    ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;

    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 0);
    for (const FReencoding& r : kReencodings) {
        const std::string line =
            std::string("Cannot create hook: ") + r.Row +  " PATTERN_NOT_FOUND";
        std::size_t i = 0;
        while (i < log.size() && log[i] != line) ++i;
        ASSERT_LT(i, log.size()) << line;
        EXPECT_EQ(log[i - 1], "Reached end of scannable memory.") << r.Row;
    }

    // The same scenario through the untouched host without the plug-in.
    ScratchFolder vanillaDir;
    WriteFile(vanillaDir.File("s.csv"), scenario);
    const FHostExit vanilla = RunHost(vanillaDir, WithArgs({"--scenario", "s.csv", "--trace", "t.csv"}));
    ASSERT_EQ(vanilla.Code, 0) << vanilla.Stderr;
    // Alike but for the count of config loads: the plug-in did read its config.
    std::vector<FTraceRow> hooked = ParseTrace(ReadFile(dir.File("t.csv")));
    std::vector<FTraceRow> own = ParseTrace(ReadFile(vanillaDir.File("t.csv")));
    ASSERT_EQ(hooked.size(), own.size());
    for (std::size_t i = 0; i < hooked.size(); ++i) {
        EXPECT_EQ(hooked[i].Num("config_loads"), 1) << i;
        hooked[i].Cells.erase("config_loads");
        own[i].Cells.erase("config_loads");
        EXPECT_EQ(hooked[i].Cells, own[i].Cells) << i;
    }
}

}  // namespace
