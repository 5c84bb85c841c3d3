/*
 * Checks the table of hook patterns, the texts for hook results, and CreatePatternHook on its
 * three ways to fail. A row's text goes through ParsePattern, is searched for in the image, and
 * ends as an FHookRecord plus a report line in the log. The failures covered are a pattern with no
 * match, a text that does not parse, and a match the hook engine refuses. These cases read both
 * the record and the log at LogFilePath, which the fixture points into a fresh folder before each
 * test.
 */
#include "hooks/hook_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/minhook/minhook.h"
#include "log/log.h"
#include "tests/hooks/fresh_process.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

extern "C" const std::uint8_t scan_rodata_copy[], scan_data_copy[];

namespace {

TEST(HookTable, EveryPatternTextParsesToItsLength) {
    const std::pair<FHookPattern, std::size_t> table[] = {
        {CameraTickPattern, 81}, {TargetPositionPattern, 34}, {LockonStatePattern, 35}, {PivotInterpPattern, 36},
        {CameraAnimPattern, 47}, {CameraZoomPattern, 37},     {CollisionPattern, 106},  {PalanquinPattern, 38},
    };
    // The lengths are written out by hand, so an element dropped or added while editing a pattern
    // shows up here under its row's name.
    for (const auto& [row, length] : table) {
        EXPECT_EQ(ParsePattern(row.Text).size(), length) << row.Name;
    }
    // The tick's call instruction: E8 at element 14, its displacement free.
    const BytePattern tick = ParsePattern(CameraTickPattern.Text);
    // The installer's call decoding starts 14 bytes into the match, so the opcode has to stay at
    // this element.
    EXPECT_EQ(tick[14], 0x00E8);
    EXPECT_EQ(BytePattern(tick.begin() + 15, tick.begin() + 18), BytePattern(3, PatternWildcard));
}

TEST(HookTable, StatusTexts) {
    const std::pair<FHookRecord, const char*> table[] = {
        {{EHookStatus::SUCCESS, MH_OK, nullptr, "A"}, "SUCCESS"},
        {{EHookStatus::PATTERN_NOT_FOUND, MH_OK, nullptr, "A"}, "PATTERN_NOT_FOUND"},
        {{EHookStatus::NO_CALL_TARGET, MH_OK, nullptr, "A"}, "NO_CALL_TARGET"},
        {{EHookStatus::NEEDS_CAMERA_TICK, MH_OK, nullptr, "A"}, "NEEDS_CAMERA_TICK"},
        {{EHookStatus::MINHOOK_ERROR, MH_ERROR_MEMORY_ALLOC, nullptr, "A"}, "MINHOOK_ERROR.MH_ERROR_MEMORY_ALLOC"},
        {{static_cast<EHookStatus>(7), MH_OK, nullptr, "A"}, "UNKNOWN_ERROR"},
    };
    for (const auto& [record, text] : table) {
        EXPECT_EQ(HookStatusText(record), text);
    }
}

// Gives each test its own log file, so checks on the last lines, or on the whole log, see that
// test's output alone.
class CreatePatternHookTest : public testing::Test {
protected:
    void SetUp() override { LogFilePath = Scratch.File("camrig.log"); }

    ScratchFolder Scratch;

    // Static, so that a lambda without captures, as passed to InFreshProcess below, can still take
    // its address.
    static void* Original;
};

void* CreatePatternHookTest::Original = nullptr;

TEST_F(CreatePatternHookTest, MissingPatternIsReportedAfterTheWalk) {
    // The literal holds hex digits as characters, not the bytes they name, so its own presence in
    // the image is no match.
    const FHookRecord record =
        CreatePatternHook("Missing", std::string("6A 0D F5 C2 33 9B 7E 48 E1 24 B6 5F"), nullptr, &Original);
    EXPECT_EQ(record.Status, EHookStatus::PATTERN_NOT_FOUND);
    EXPECT_EQ(record.Target, nullptr);
    const std::vector<std::string> lines = ReadLogLines(LogFilePath);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Reached end of scannable memory.");
    EXPECT_EQ(lines.back(), "Cannot create hook: Missing PATTERN_NOT_FOUND");
}

TEST_F(CreatePatternHookTest, TextThatDoesNotParseIsTheRowsFailure) {
    const FHookRecord record = CreatePatternHook("Broken", std::string("4D G1"), nullptr, &Original);
    EXPECT_EQ(HookStatusText(record), "UNKNOWN_ERROR");
    // The whole log is compared: the report is its one line, so no search was begun for the broken
    // text.
    EXPECT_EQ(ReadLogLines(LogFilePath), (std::vector<std::string>{"Cannot create hook: Broken UNKNOWN_ERROR"}));
}

TEST_F(CreatePatternHookTest, EngineRefusalCarriesItsStatusText) {
    InFreshProcess([] {
        ASSERT_EQ(MH_Initialize(), MH_OK);
        // A match in data is no function the engine can hook. The search
        // returns the copy in the lower region: read-only data comes first in
        // an ELF image, writable data in a PE image.
        const FHookRecord record = CreatePatternHook("Data", std::string("5B E7 02 D9 61 AC 38 F0 4E 95 1D CB"),
                                                     reinterpret_cast<void*>(&HookStatusText), &Original);
        EXPECT_EQ(record.Status, EHookStatus::MINHOOK_ERROR);
        // The record keeps the address that was found even though the hook was refused.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record.Target),
                  std::min(reinterpret_cast<std::uintptr_t>(scan_rodata_copy),
                           reinterpret_cast<std::uintptr_t>(scan_data_copy)));
        // The expected text is built from the record's own status, so the test does not fix which
        // code the engine refuses with.
        EXPECT_EQ(ReadLogLines(LogFilePath).back(),
                  std::string("Cannot create hook: Data MINHOOK_ERROR.") + MH_StatusToString(record.MinHookStatus));
    });
}

}  // namespace
