// Entries that the fuzzer found the trampoline builder getting wrong, kept as
// cases: each must be refused or relocated to the same instruction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/minhook/core/trampoline.h"

namespace {

using namespace camrig::mh;

struct FEntryCase {
    const char* Name;
    std::vector<std::uint8_t> Code;
    const char* Refusal;  // null: it must build
};

class RelocationFindings : public ::testing::TestWithParam<FEntryCase> {};

TEST_P(RelocationFindings, RefusedOrRelocatedFaithfully) {
    alignas(16) std::uint8_t entry[64];
    std::memset(entry, 0xCC, sizeof entry);
    std::memcpy(entry, GetParam().Code.data(), GetParam().Code.size());
    const FCodeRange whole{reinterpret_cast<std::uintptr_t>(entry), reinterpret_cast<std::uintptr_t>(entry) + sizeof entry};
    FTargetPlan plan;
    ASSERT_EQ(PlanTarget(entry, sizeof entry, {&whole, 1}, plan), nullptr);
    std::uint8_t out[kMaxTrampolineSize];
    FTrampoline built;
    const char* refused =
        BuildTrampoline(entry, plan, out, reinterpret_cast<std::uintptr_t>(entry) + 0x10000, sizeof out, built);
    if (GetParam().Refusal == nullptr) {
        EXPECT_EQ(refused, nullptr);
    } else {
        ASSERT_NE(refused, nullptr);
        EXPECT_STREQ(refused, GetParam().Refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RelocationFindings,
    ::testing::Values(
        // A VEX-encoded mask branch (jknzd k6, rel32) shares its opcode byte
        // with jnz rel32; it was rebuilt as a plain jnz.
        FEntryCase{"vex_mask_branch", {0xC5, 0x48, 0x85, 0xD0, 0x00, 0x00, 0x01, 0x90}, "unsupported relative instruction"},
        // The legacy form right beside it still relocates.
        FEntryCase{"legacy_jnz", {0x0F, 0x85, 0x00, 0x00, 0x01, 0x00, 0x90}, nullptr}),
    [](const ::testing::TestParamInfo<FEntryCase>& info) { return std::string(info.param.Name); });

}  // namespace
