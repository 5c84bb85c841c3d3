#include "hooks/region_search.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "hooks/byte_pattern.h"

namespace {

// The plain search the fast one must agree with: every start in order,
// c + n after a match, c + 1 after a mismatch.
std::vector<const std::uint8_t*> ReferenceSearch(const std::uint8_t* begin, std::size_t size,
                                                 const BytePattern& pattern) {
    std::vector<const std::uint8_t*> matches;
    const std::size_t n = pattern.size();
    if (n == 0) {
        return matches;
    }
    for (std::size_t c = 0; c + n <= size;) {
        bool match = true;
        for (std::size_t k = 0; k < n && match; ++k) {
            const std::uint8_t mask = pattern[k] >> 8;
            match = (begin[c + k] & ~mask & 0xFF) == (pattern[k] & ~mask & 0xFF);
        }
        if (match) {
            matches.push_back(begin + c);
            c += n;
        } else {
            ++c;
        }
    }
    return matches;
}

std::vector<std::size_t> Offsets(const std::vector<const std::uint8_t*>& matches, const std::uint8_t* begin) {
    std::vector<std::size_t> out;
    for (const std::uint8_t* m : matches) {
        out.push_back(static_cast<std::size_t>(m - begin));
    }
    return out;
}

void Plant(std::vector<std::uint8_t>& data, std::size_t at, const BytePattern& pattern) {
    for (std::size_t k = 0; k < pattern.size() && at + k < data.size(); ++k) {
        const std::uint8_t mask = pattern[k] >> 8;
        data[at + k] = static_cast<std::uint8_t>((data[at + k] & mask) | (pattern[k] & ~mask & 0xFF));
    }
}

TEST(SearchRegion, KnownLayout) {
    const BytePattern pattern = ParsePattern("AA BB ?? CC");
    std::vector<std::uint8_t> data(200, 0x11);
    Plant(data, 0, pattern);
    Plant(data, 100, pattern);
    Plant(data, 196, pattern);  // ends at the block's last byte
    EXPECT_EQ(Offsets(SearchRegion(data.data(), data.size(), pattern), data.data()),
              (std::vector<std::size_t>{0, 100, 196}));
    // The same block cut one byte short loses the last match.
    EXPECT_EQ(Offsets(SearchRegion(data.data(), data.size() - 1, pattern), data.data()),
              (std::vector<std::size_t>{0, 100}));
}

TEST(SearchRegion, OverlappingOccurrencesDoNotOverlapInResult) {
    std::vector<std::uint8_t> data(7, 0xAA);
    EXPECT_EQ(Offsets(SearchRegion(data.data(), data.size(), ParsePattern("AA AA")), data.data()),
              (std::vector<std::size_t>{0, 2, 4}));
    // "AA AA BB" inside "AA AA AA BB": the start inside the partly matched run counts.
    const std::uint8_t run[] = {0xAA, 0xAA, 0xAA, 0xBB};
    EXPECT_EQ(Offsets(SearchRegion(run, sizeof run, ParsePattern("AA AA BB")), run),
              (std::vector<std::size_t>{1}));
}

TEST(SearchRegion, DegenerateInputs) {
    const std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(SearchRegion(data, sizeof data, {}).empty());
    EXPECT_TRUE(SearchRegion(data, 0, ParsePattern("01")).empty());
    EXPECT_TRUE(SearchRegion(data, sizeof data, ParsePattern("01 02 03 04 05")).empty());  // longer than block
    EXPECT_EQ(SearchRegion(data, sizeof data, ParsePattern("01 02 03 04")).size(), 1u);
    EXPECT_EQ(Offsets(SearchRegion(data, sizeof data, ParsePattern("?? ??")), data), (std::vector<std::size_t>{0, 2}));
}

// Pattern shapes that take each of the search's anchor kinds: a fixed pair,
// fixed bytes only apart, partial masks only, wildcards only.
struct FShape {
    const char* Name;
    BytePattern Pattern;
};

// A 32 MiB block whose slice borders hide traps: a match straddles each border
// and hides an overlapping occurrence just past it.
std::vector<std::uint8_t> SliceBorderBlock(const BytePattern& pattern) {
    const std::size_t size = std::size_t{32} << 20;
    std::vector<std::uint8_t> data(size, 0x11);
    const std::size_t starts = size - pattern.size() + 1;
    for (std::size_t i = 1; i < 4; ++i) {
        const std::size_t border = starts / 4 * i + std::min<std::size_t>(i, starts % 4);
        // Eight pattern bytes from border - 2: a single scan takes border - 2 and
        // border + 2; a slice begun at the border alone would take the border.
        for (std::size_t k = 0; k < 8; ++k) data[border - 2 + k] = 0xAA;
        data[border + 100 * i] = 0xAA;  // partial occurrences that must not match
    }
    Plant(data, 12345, pattern);
    Plant(data, size - pattern.size(), pattern);  // ends at the block's last byte
    return data;
}

// Large blocks are searched in slices side by side, by threads of their own or
// by the kept slice workers; the joined result must be the single scan's.
TEST(SearchRegion, LargeBlockAgreesWithReferenceAcrossSliceBorders) {
    const BytePattern pattern = ParsePattern("AA AA AA AA");
    const std::vector<std::uint8_t> data = SliceBorderBlock(pattern);
    const std::uint8_t* begin = data.data();
    const std::size_t size = data.size();
    const std::vector<std::size_t> expected = Offsets(ReferenceSearch(begin, size, pattern), begin);
    ASSERT_EQ(expected.size(), 8u);

    EXPECT_EQ(Offsets(SearchRegion(begin, size, pattern), begin), expected) << "own slice threads";
    EXPECT_EQ(Offsets(SearchRegionOnOneThread(begin, size, pattern), begin), expected) << "one thread";
    {
        const FRegionSearchWorkers workers;
        for (int run = 0; run < 3; ++run) {
            EXPECT_EQ(Offsets(SearchRegion(begin, size, pattern), begin), expected) << "kept workers, run " << run;
        }
        // Searches from several threads at once: one has the workers, the
        // others start threads of their own.
        std::vector<std::size_t> found[3];
        std::thread searchers[3];
        for (int t = 0; t < 3; ++t) {
            searchers[t] = std::thread([&, t] { found[t] = Offsets(SearchRegion(begin, size, pattern), begin); });
        }
        for (int t = 0; t < 3; ++t) {
            searchers[t].join();
            EXPECT_EQ(found[t], expected) << "concurrent search " << t;
        }
    }
    EXPECT_EQ(Offsets(SearchRegion(begin, size, pattern), begin), expected) << "after the workers are gone";
}

class SearchAgreesWithReference : public testing::TestWithParam<FShape> {};

TEST_P(SearchAgreesWithReference, OnRandomBlocks) {
    const BytePattern& pattern = GetParam().Pattern;
    std::mt19937 random(12345);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t size = random() % 600;
        // Half the blocks draw from two byte values, so occurrences crowd and overlap.
        const bool crowded = trial % 2 == 1;
        std::vector<std::uint8_t> data(size + 64);
        for (auto& b : data) {
            b = crowded ? static_cast<std::uint8_t>(random() & 1 ? pattern[0] : pattern.back())
                        : static_cast<std::uint8_t>(random());
        }
        const std::size_t shift = random() % 64;  // every offset within a cache line
        for (int planted = random() % 6; planted > 0 && size > 0; --planted) {
            Plant(data, shift + random() % size, pattern);
        }
        if (size >= pattern.size()) {
            Plant(data, shift + size - pattern.size(), pattern);  // ends at the last byte
            Plant(data, shift + size - pattern.size() + 1, pattern);  // straddles the end
        }
        const std::uint8_t* begin = data.data() + shift;
        ASSERT_EQ(Offsets(SearchRegion(begin, size, pattern), begin), Offsets(ReferenceSearch(begin, size, pattern), begin))
            << GetParam().Name << " trial " << trial << " size " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SearchAgreesWithReference,
    testing::Values(FShape{"fixed_pair", ParsePattern("48 8B ?? 30 10 ?? 00")},
                    FShape{"zero_pair", ParsePattern("00 00 00")},
                    FShape{"single", ParsePattern("C3")},
                    FShape{"isolated_bytes", ParsePattern("E8 ?? 7F ?? C3")},
                    FShape{"partial_masks", BytePattern{0x0F40, 0xF001, 0xFF00}},
                    FShape{"wildcards", ParsePattern("?? ?? ??")},
                    FShape{"long", ParsePattern("48 8B C4 55 53 56 57 41 54 41 55 41 56 41 57 48 8D 6C 24 88 "
                                                "48 81 EC 78 01 00 00 48 C7 45 80 FE FF FF FF")}),
    [](const testing::TestParamInfo<FShape>& info) { return std::string(info.param.Name); });

}  // namespace
