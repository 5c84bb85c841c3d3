// A host image in which one function no longer carries its pattern: a copy
// of the real host with one instruction re-encoded (same meaning, other bytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

// Returns the offset of the first match, or nothing. Adding the pattern's size on the left of the
// comparison, instead of subtracting it from the image's, keeps an image shorter than the pattern
// from wrapping round to a huge unsigned limit.
std::optional<std::size_t> FindMasked(const std::string& image, const std::vector<int>& pattern) {
    for (std::size_t at = 0; at + pattern.size() <= image.size(); ++at) {
        std::size_t k = 0;
        // The cast matters where char is signed: a byte such as 0x8B would otherwise be negative
        // and match no entry.
        while (k < pattern.size() &&
               (pattern[k] < 0 || static_cast<std::uint8_t>(image[at + k]) == pattern[k]))
            ++k;
        if (k == pattern.size()) return at;
    }
    return std::nullopt;
}

struct MissingCase {
    const char* Row;
    std::vector<int> Pattern;  // -1: any byte
    // Counted from the start of the match and free to lie beyond it: 0x14 is 20, while the
    // Palanquin pattern here lists just 12 bytes.
    std::size_t PatchAt;
    // Written over the old bytes one for one. The new encoding must be as long as the old, so that
    // nothing behind it moves.
    std::vector<std::uint8_t> Bytes;
    const char* Status;
};

const MissingCase kCases[] = {
    // mov r9, r12 as 4D 89 E1 instead of 4D 8B CC: the call site is gone.
    {"CameraTick", {0x4D, 0x8B, 0xCC, 0x4C, 0x8B, 0xC6, 0x41, 0x0F, 0x28, 0xC8, 0x48, 0x8B, 0x4F, -1, 0xE8}, 0,
     {0x4D, 0x89, 0xE1}, "PATTERN_NOT_FOUND"},
    // mov rdi, rdx as 48 89 D7 instead of 48 8B FA.
    {"Palanquin", {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30, 0x48, 0xC7, 0x44, 0x24, 0x20, 0xFE}, 0x14,
     {0x48, 0x89, 0xD7}, "PATTERN_NOT_FOUND"},
};

class MissingPattern : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingPattern, ThatRowFailsTheOthersAreHookedAndTheHostPlaysOn) {
    const MissingCase& c = GetParam();
    ScratchFolder dir;
    std::string image = ReadFile(SimhostPath());
    const auto at = FindMasked(image, c.Pattern);
    ASSERT_TRUE(at.has_value());
    for (std::size_t i = 0; i < c.Bytes.size(); ++i) image[*at + c.PatchAt + i] = static_cast<char>(c.Bytes[i]);
    const std::string host = WriteProgram(dir, "simhost_patched", image);

    WriteConfig(dir, "[common]\n");
    WriteFile(dir.File("s.csv"), "dt,zoom,palanquin\n0.1,1,1\n0.1,1,1\n0.1,0,0\n");
    FHostOptions patched = WithArgs(PluginArgs());
    patched.Program = host;
    const FHostExit run = RunHost(dir, patched);
    ASSERT_EQ(run.Code, 0) << run.Stderr;

    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    const std::string failure = std::string("Cannot create hook: ") + c.Row + " " + c.Status;
    std::size_t failAt = 0;
    int created = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == failure) failAt = i;
        created += log[i].rfind("Created hook: ", 0) == 0;
        EXPECT_EQ(log[i].find(std::string("Created hook: ") + c.Row + " "), std::string::npos);
    }
    ASSERT_GT(failAt, 0u) << "no line \"" << failure << "\"";
    EXPECT_EQ(log[failAt - 1], "Reached end of scannable memory.");
    // The six other default rows; none of them without CameraTick's detour.
    EXPECT_EQ(created, std::string(c.Row) == "CameraTick" ? 0 : 6);

    const std::vector<FTraceRow> rows = ParseTrace(ReadFile(dir.File("t.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(run.Stderr.find(std::string(" ") + c.Row), std::string::npos) << run.Stderr;
    for (const FTraceRow& row : rows) EXPECT_EQ(row.Num("live"), std::string(c.Row) == "CameraTick" ? 0 : 1);
    if (std::string(c.Row) == "CameraTick") {
        // No Collision detour without the tick's: the game's own wall
        // handling gets every one of its three calls a frame.
        for (const FTraceRow& row : rows) EXPECT_EQ(row.Num("coll_n"), 3);
        EXPECT_EQ(CountLines(log, "FCameraData.Update: invalid argument!"), 0);
        for (const char* row : {"TargetPosition", "LockonState", "CameraAnim", "CameraZoom", "Collision", "Palanquin"})
            EXPECT_EQ(CountLines(log, std::string("Cannot create hook: ") + row + " NEEDS_CAMERA_TICK"), 1) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, MissingPattern, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Row); });

}  // namespace
