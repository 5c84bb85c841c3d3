#include "hooks/multi_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "hooks/byte_pattern.h"
#include "hooks/hook_table.h"
#include "hooks/region_search.h"

namespace {

std::vector<std::size_t> Offsets(const std::vector<const std::uint8_t*>& matches, const std::uint8_t* begin) {
    std::vector<std::size_t> out;
    for (const std::uint8_t* m : matches) out.push_back(static_cast<std::size_t>(m - begin));
    return out;
}

void Plant(std::vector<std::uint8_t>& data, std::size_t at, const BytePattern& pattern) {
    for (std::size_t k = 0; k < pattern.size() && at + k < data.size(); ++k) {
        const std::uint8_t mask = pattern[k] >> 8;
        data[at + k] = static_cast<std::uint8_t>((data[at + k] & mask) | (pattern[k] & ~mask & 0xFF));
    }
}

std::vector<BytePattern> Parse(std::initializer_list<const char*> texts) {
    std::vector<BytePattern> patterns;
    for (const char* text : texts) patterns.push_back(ParsePattern(text));
    return patterns;
}

std::vector<BytePattern> HookRows() {
    std::vector<BytePattern> patterns;
    for (const FHookPattern& row : HookPatterns) patterns.push_back(ParsePattern(row.Text));
    return patterns;
}

// The one-pass search, with the vector filter and with the portable one, must
// give each row exactly what the single-pattern search gives it.
void ExpectSameAsPerRow(const std::vector<BytePattern>& patterns, const std::uint8_t* begin, std::size_t size,
                        const std::string& where) {
    FMultiSearch search = CompileMultiSearch(patterns);
    for (const bool portable : {false, true}) {
        search.Portable = portable;
        const FRowMatches found = SearchRegionMulti(search, begin, size);
        ASSERT_EQ(found.size(), patterns.size());
        for (std::size_t r = 0; r < patterns.size(); ++r) {
            ASSERT_EQ(Offsets(found[r], begin), Offsets(SearchRegionOnOneThread(begin, size, patterns[r]), begin))
                << where << ", row " << r << " (" << FormatPattern(patterns[r]) << ")"
                << (portable ? ", portable filter" : ", vector filter");
        }
    }
}

// Row sets and the bytes their blocks are drawn from.
struct FRowSet {
    const char* Name;
    std::vector<BytePattern> Patterns;
    std::vector<std::uint8_t> Alphabet;  // empty: uniform random bytes
};

class MultiSearchAgreesWithPerRow : public testing::TestWithParam<FRowSet> {};

// Blocks of every small size at every alignment, each row planted a few times,
// at the block's last byte and straddling its end.
TEST_P(MultiSearchAgreesWithPerRow, OnRandomBlocks) {
    const FRowSet& set = GetParam();
    std::mt19937 random(2024);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t size = random() % 700;
        std::vector<std::uint8_t> data(size + 64);
        for (auto& b : data) {
            b = set.Alphabet.empty() ? static_cast<std::uint8_t>(random())
                                     : set.Alphabet[random() % set.Alphabet.size()];
        }
        const std::size_t shift = random() % 64;
        for (const BytePattern& pattern : set.Patterns) {
            for (int planted = random() % 3; planted > 0 && size > 0; --planted) {
                Plant(data, shift + random() % size, pattern);
            }
            if (size >= pattern.size() && random() % 2 == 0) Plant(data, shift + size - pattern.size(), pattern);
            if (size + 1 >= pattern.size() && random() % 4 == 0) {
                Plant(data, shift + size + 1 - pattern.size(), pattern);
            }
        }
        ExpectSameAsPerRow(set.Patterns, data.data() + shift, size,
                           std::string(set.Name) + " trial " + std::to_string(trial) + " size " + std::to_string(size));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RowSets, MultiSearchAgreesWithPerRow,
    testing::Values(
        FRowSet{"hook_table", HookRows(), {}},
        // Rows whose occurrences overlap each other and themselves, on blocks
        // of two byte values.
        FRowSet{"overlapping", Parse({"AA AA", "AA AA BB", "AA ?? AA", "BB AA", "AA AA AA AA AA"}), {0xAA, 0xBB}},
        // Every anchor kind: wildcards only, partial masks, a lone fixed byte,
        // fixed bytes apart, one element, a pattern of nothing.
        FRowSet{"wildcards",
                {ParsePattern("?? ?? ??"), BytePattern{0x0F40, 0xF001, 0xFF00}, ParsePattern("?? C3 ??"),
                 ParsePattern("E8 ?? 7F ?? C3"), ParsePattern("C3"), ParsePattern("?? ?? ?? ?? ?? ?? 00"), {}},
                {0x00, 0x40, 0x41, 0x7F, 0xC3, 0xE8, 0x11}},
        // More rows than buckets: rows share a bucket and its nibble tables.
        FRowSet{"shared_buckets",
                Parse({"01 02 03", "11 12 13", "21 22 23", "31 32 33", "41 42 43", "51 52 53", "61 62 63", "71 72 73",
                       "01 12 23 34", "13 02 ?? 01", "71 72 73", "F1 ?? F2 F3"}),
                {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x23, 0x34, 0x71, 0x72, 0x73, 0xF1, 0xF2, 0xF3}}),
    [](const testing::TestParamInfo<FRowSet>& info) { return std::string(info.param.Name); });

// A block large enough to be searched in slices: each row has a match that
// straddles every slice border with an overlapping occurrence just past it,
// and matches at both ends of the block.
TEST(SearchRegionMulti, SlicedBlockAgreesWithPerRowAcrossBorders) {
    const std::vector<BytePattern> patterns = {ParsePattern("AA AA AA AA"), ParsePattern("AA AA"),
                                               ParsePattern("BB ?? BB"), HookRows()[2]};
    const std::size_t size = std::size_t{32} << 20;
    std::vector<std::uint8_t> data(size, 0x11);
    for (std::size_t i = 1; i < RegionSearchSlices; ++i) {
        const std::size_t border = size / RegionSearchSlices * i;
        for (std::size_t k = 0; k < 9; ++k) data[border - 3 + k] = 0xAA;
        for (std::size_t k = 0; k < 7; k += 2) data[border + 64 - 3 + k] = 0xBB;
        Plant(data, border + 200 - 5, patterns[3]);  // near the border, clear of the traps
    }
    Plant(data, 0, patterns[3]);
    Plant(data, size - patterns[0].size(), patterns[0]);
    Plant(data, size - patterns[3].size() - 8, patterns[3]);
    ExpectSameAsPerRow(patterns, data.data(), size, "own slice threads");
    {
        const FRegionSearchWorkers workers;
        ExpectSameAsPerRow(patterns, data.data(), size, "kept workers");
        // One search has the workers; the others start threads of their own.
        const FMultiSearch search = CompileMultiSearch(patterns);
        const FRowMatches expected = SearchRegionMultiOnOneThread(search, data.data(), size);
        FRowMatches found[3];
        std::thread searchers[3];
        for (int t = 0; t < 3; ++t) {
            searchers[t] = std::thread([&, t] { found[t] = SearchRegionMulti(search, data.data(), size); });
        }
        for (int t = 0; t < 3; ++t) {
            searchers[t].join();
            EXPECT_EQ(found[t], expected) << "concurrent search " << t;
        }
    }
}

TEST(SearchRegionMulti, DegenerateInputs) {
    const std::uint8_t data[4] = {1, 2, 3, 4};
    const FMultiSearch none = CompileMultiSearch({});
    EXPECT_TRUE(SearchRegionMulti(none, data, sizeof data).empty());
    const FMultiSearch search = CompileMultiSearch(Parse({"01 02 03 04", "01 02 03 04 05", "04", "02 03"}));
    EXPECT_EQ(SearchRegionMulti(search, data, 0), FRowMatches(4));
    const FRowMatches found = SearchRegionMulti(search, data, sizeof data);
    EXPECT_EQ(found, (FRowMatches{{data}, {}, {data + 3}, {data + 1}}));
}

}  // namespace
