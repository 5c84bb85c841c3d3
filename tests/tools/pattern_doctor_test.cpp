// The doctor's parts on small stretches of code: the edit distance with
// wildcards, and the three closest places with their proposals.
#include <gtest/gtest.h>

#include <algorithm>

#include "hooks/hook_table.h"
#include "tools/camrig-check/doctor/edit_alignment.h"
#include "tools/camrig-check/doctor/pair_count_filter.h"
#include "tools/camrig-check/doctor/pattern_doctor.h"
#include "tools/camrig-check/doctor/segment_filter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// xorshift: the same cases on every machine.
struct FRandom {
    std::uint64_t State;
    std::uint64_t operator()() {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return State;
    }
};

// length elements, about one in wildcardOneIn a wildcard, the others of
// values byte values.
BytePattern RandomPattern(FRandom& next, std::size_t length, unsigned wildcardOneIn, unsigned values) {
    BytePattern p;
    for (std::size_t i = 0; i < length; ++i) {
        p.push_back(next() % wildcardOneIn == 0 ? PatternWildcard : static_cast<std::uint16_t>(next() % values));
    }
    return p;
}

// Code bytes the pattern matches (any byte for a wildcard), then up to
// mostEdits changed, added or dropped bytes.
Bytes EditedCopy(FRandom& next, const BytePattern& pattern, std::size_t mostEdits) {
    Bytes copy;
    for (std::uint16_t e : pattern) copy.push_back(static_cast<std::uint8_t>(e <= 0xFF ? e : next()));
    for (std::size_t edit = next() % (mostEdits + 1); edit > 0; --edit) {
        const std::size_t at = next() % copy.size();
        switch (next() % 3) {
            case 0: copy[at] ^= 0x5A; break;
            case 1: copy.insert(copy.begin() + at, static_cast<std::uint8_t>(next())); break;
            default: if (copy.size() > 1) copy.erase(copy.begin() + at); break;
        }
    }
    return copy;
}

struct AlignCase {
    const char* Name;
    const char* Pattern;
    Bytes Code;
    std::size_t Limit;
    bool Found;
    std::size_t Distance, Begin, End;
};

const AlignCase kAlignCases[] = {
    {"Exact", "11 22 33 44", {0, 0x11, 0x22, 0x33, 0x44, 0}, 1, true, 0, 1, 5},
    {"WildcardMatchesAnything", "11 ?? 33 44", {0x11, 0xEE, 0x33, 0x44}, 0, true, 0, 0, 4},
    {"ChangedByte", "11 22 33 44", {0x11, 0x22, 0x99, 0x44}, 1, true, 1, 0, 4},
    {"AddedByte", "11 22 33 44", {0x11, 0x22, 0x90, 0x33, 0x44}, 1, true, 1, 0, 5},
    {"DroppedByte", "11 22 33 44 55", {0x11, 0x22, 0x44, 0x55}, 1, true, 1, 0, 4},
    {"BeyondTheLimit", "11 22 33 44", {0x11, 0x99, 0x99, 0x44}, 1, false, 0, 0, 0},
    {"PatternLongerThanTheCode", "11 22 33 44", {0x11, 0x22}, 2, true, 2, 0, 2},
};

class AlignTest : public testing::TestWithParam<AlignCase> {};

TEST_P(AlignTest, DistanceAndSpan) {
    const AlignCase& c = GetParam();
    FAlignmentScratch scratch;
    FAlignment a;
    const bool found = AlignPattern(ParsePattern(c.Pattern), c.Code.data(), c.Code.size(), c.Limit, scratch, a);
    ASSERT_EQ(found, c.Found);
    if (!found) return;
    EXPECT_EQ(a.Distance, c.Distance);
    EXPECT_EQ(a.Begin, c.Begin);
    EXPECT_EQ(a.End, c.End);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlignTest, testing::ValuesIn(kAlignCases),
                         [](const testing::TestParamInfo<AlignCase>& info) { return info.param.Name; });

// The most differences code matching a proposal can have from the row: the
// proposal's open bytes count where the row fixes them.
struct WorstCase {
    const char* Name;
    const char* Pattern;
    const char* Other;
    std::size_t Worst;
};

const WorstCase kWorstCases[] = {
    {"Same", "11 22 33 44", "11 22 33 44", 0},
    {"OpenWhereTheRowIsOpen", "11 ?? 33 44", "11 ?? 33 44", 0},
    {"OpenWhereTheRowIsFixed", "11 22 33 44", "11 ?? ?? 44", 2},
    {"FixedWhereTheRowIsOpen", "11 ?? 33 44", "11 99 33 44", 0},
    {"AByteAdded", "11 22 33 44", "11 22 90 33 44", 1},
    {"AByteDroppedAndOneOpen", "11 22 33 44 55", "11 22 ?? 55", 2},
};

class WorstTest : public testing::TestWithParam<WorstCase> {};

TEST_P(WorstTest, Differences) {
    const WorstCase& c = GetParam();
    EXPECT_EQ(WorstDistance(ParsePattern(c.Pattern), ParsePattern(c.Other)), c.Worst);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorstTest, testing::ValuesIn(kWorstCases),
                         [](const testing::TestParamInfo<WorstCase>& info) { return info.param.Name; });

// 16 distinct bytes, with copies at 1, 2, 3 and 4 changed bytes and one
// at 5 (beyond a quarter); the three closest come first, none overlapping.
TEST(PatternDoctor, ThreeClosestFewestFirst) {
    const BytePattern pattern = ParsePattern("10 21 32 43 54 65 76 87 98 A9 BA CB DC ED FE 0F");
    Bytes code;
    std::vector<std::size_t> at;
    for (std::size_t changes : {4, 1, 5, 3, 2}) {
        code.insert(code.end(), 40, 0x90);
        at.push_back(code.size());
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            code.push_back(static_cast<std::uint8_t>(i < changes ? 0x00 : pattern[i]));
        }
    }
    code.insert(code.end(), 40, 0x90);
    const FCodeView view{code.data(), code.size(), 0x2000};
    const FDoctorRow row{pattern, std::nullopt};

    const std::vector<FDiagnosis> d = DiagnoseRows({&view, 1}, {&row, 1});

    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Limit, 4u);
    ASSERT_EQ(d[0].Candidates.size(), 3u);
    const std::size_t expected[][2] = {{1, 1}, {4, 2}, {3, 3}};  // code copy, changes
    for (std::size_t k = 0; k < 3; ++k) {
        const FCandidate& c = d[0].Candidates[k];
        EXPECT_EQ(c.Rva, 0x2000 + at[expected[k][0]]);
        EXPECT_EQ(c.Distance, expected[k][1]);
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < expected[k][1]; ++i) positions.push_back(i);
        EXPECT_EQ(c.Differing, positions);
        // Its wildcards also take in the copies with more changes.
        EXPECT_EQ(c.ProposalMatches, k + 1);
    }
}

// A wildcard-heavy proposal that matches elsewhere too is counted, not
// accepted.
TEST(PatternDoctor, ProposalMatchingTwiceIsNotUnique) {
    const BytePattern pattern = ParsePattern("10 21 32 43 54 65 76 87");
    const Bytes code = {0x90, 0x99, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x90,
                        0x77, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x90};
    const FCodeView view{code.data(), code.size(), 0};
    const FDoctorRow row{pattern, std::nullopt};

    const std::vector<FDiagnosis> d = DiagnoseRows({&view, 1}, {&row, 1});

    ASSERT_EQ(d[0].Candidates.size(), 2u);
    for (const FCandidate& c : d[0].Candidates) {
        EXPECT_EQ(c.Distance, 1u);
        EXPECT_EQ(c.Differing, std::vector<std::size_t>{0});
        EXPECT_EQ(c.ProposalMatches, 2u);
    }
}


// A proposal taken from the code leaves the moved displacement open, so code
// farther from the row than its limit may match it too: such a match is
// counted all the same.
TEST(PatternDoctor, ProposalMatchesBeyondTheLimitAreCounted) {
    const BytePattern pattern = ParsePattern("48 8B 05 11 22 33 44 48 85 C0 0F 85 20 00 00 00 31 C0 C3 CC");
    Bytes code(64, 0xCC);
    const Bytes updated = {0x48, 0x8B, 0x05, 0x11, 0x22, 0x33, 0x44, 0x48, 0x85, 0xC0, 0x90,
                           0x0F, 0x85, 0x20, 0x00, 0x00, 0x00, 0x31, 0xC0, 0xC3, 0xCC};
    code.insert(code.end(), updated.begin(), updated.end());
    code.insert(code.end(), 256, 0xCC);
    // The same code with other displacements, nine bytes from the row: too
    // far for the doctor's search to look at it.
    Bytes moved = updated;
    for (std::size_t i : {3, 4, 5, 6, 13, 14, 15, 16}) moved[i] = static_cast<std::uint8_t>(0xA0 + i);
    code.insert(code.end(), moved.begin(), moved.end());
    code.insert(code.end(), 64, 0xCC);
    const FCodeView view{code.data(), code.size(), 0};
    const FDoctorRow row{pattern, std::nullopt};

    const std::vector<FDiagnosis> d = DiagnoseRows({&view, 1}, {&row, 1});

    ASSERT_FALSE(d[0].Candidates.empty());
    const FCandidate& c = d[0].Candidates[0];
    EXPECT_EQ(c.Distance, 1u);
    ASSERT_FALSE(c.Proposal.empty()) << c.Note;
    EXPECT_GT(WorstDistance(pattern, c.Proposal), d[0].Limit) << FormatPattern(c.Proposal);
    EXPECT_EQ(c.ProposalMatches, 2u) << FormatPattern(c.Proposal);
}

}  // namespace

namespace {

// The bit-parallel pass and the full table agree on the best distance, for
// patterns on both sides of one 64-bit word, with wildcards, over code made
// of few byte values (so that near matches abound).
TEST(EndDistances, AgreesWithTheFullAlignment) {
    FRandom next{12345};
    FAlignmentScratch scratch;
    for (std::size_t length : {1, 5, 63, 64, 65, 100, 128}) {
        for (int round = 0; round < 20; ++round) {
            const BytePattern pattern = RandomPattern(next, length, 7, 3);
            Bytes code(length + next() % 40);
            for (auto& b : code) b = static_cast<std::uint8_t>(next() % 3);
            const std::size_t limit = length / 4;  // the doctor's
            std::vector<FAlignmentEnd> ends;
            FEndDistances(pattern).Find(code.data(), code.size(), limit, ends);
            FAlignment full;
            const bool found = AlignPattern(pattern, code.data(), code.size(), limit, scratch, full);
            ASSERT_EQ(found, !ends.empty()) << length;
            if (!found) continue;
            std::size_t best = SIZE_MAX, bestEnd = 0;
            for (const FAlignmentEnd& e : ends) {
                if (e.Distance < best) {
                    best = e.Distance;
                    bestEnd = e.End;
                }
            }
            EXPECT_EQ(best, full.Distance) << length;
            EXPECT_EQ(bestEnd, full.End) << length;
        }
    }
}

}  // namespace

namespace {

// The count filter reports exactly the ends of the plain pass over the whole
// stretch, for the hook table's patterns and random ones, over random bytes
// and over code made of the pattern's own bytes with copies of it planted,
// each with up to a few edits (so that near matches and pattern pairs abound),
// at every limit up to and past where the count rules nothing out.
TEST(PairCountFilter, SameEndsAsThePlainPass) {
    FRandom next{987654321};
    std::vector<BytePattern> patterns;
    for (const FHookPattern& row : HookPatterns) patterns.push_back(ParsePattern(row.Text));
    for (std::size_t length : {8, 40, 64, 100}) patterns.push_back(RandomPattern(next, length, 9, 256));
    std::vector<FAlignmentEnd> plain, filtered;
    for (const BytePattern& pattern : patterns) {
        const FEndDistances search(pattern);
        const FPairCountFilter filter(pattern);
        for (bool codeLike : {false, true}) {
            Bytes code(4096);
            for (auto& b : code) {
                const std::uint16_t e = pattern[next() % pattern.size()];
                b = static_cast<std::uint8_t>(codeLike && e <= 0xFF ? e : next());
            }
            for (int copy = 0; codeLike && copy < 12; ++copy) {
                const Bytes planted = EditedCopy(next, pattern, pattern.size() / 3);
                const std::size_t at = next() % (code.size() - planted.size());
                std::copy(planted.begin(), planted.end(), code.begin() + at);
            }
            for (std::size_t limit = 0; limit <= pattern.size() / 2; ++limit) {
                search.Find(code.data(), code.size(), limit, plain);
                filter.Find(search, code.data(), code.size(), limit, filtered);
                ASSERT_EQ(plain.size(), filtered.size()) << pattern.size() << " " << limit << " " << codeLike;
                for (std::size_t i = 0; i < plain.size(); ++i) {
                    ASSERT_EQ(plain[i].End, filtered[i].End);
                    ASSERT_EQ(plain[i].Distance, filtered[i].Distance);
                }
            }
        }
    }
}

}  // namespace

namespace {

// The filter keeps every place within a row's limit: each end of the plain
// pass over the whole view lies in a stretch reaching back over the place.
// The rows: the hook table's and random ones, with wildcards, side by side
// in more than one lane group; the code: edited copies of every row planted,
// some across the boundaries where workers take up the view and at its very
// start and end, among bytes of all values (where the first pass flags
// little and both passes run) and of few (where near matches abound and the
// second pass runs alone); both the AVX2 and the plain build.
TEST(SegmentFilter, KeepsEveryPlaceWithinTheLimit) {
    FRandom next{24681357};
    std::vector<BytePattern> patterns;
    for (const FHookPattern& row : HookPatterns) patterns.push_back(ParsePattern(row.Text));
    for (std::size_t length : {5, 16, 17, 40, 64, 100, 128}) patterns.push_back(RandomPattern(next, length, 9, 4));
    std::vector<std::size_t> limits;
    for (const BytePattern& p : patterns) limits.push_back(DoctorLimit(p));

    for (unsigned values : {256u, 4u}) {
        Bytes code((std::size_t{1} << 18) * 2 + 5000);
        for (auto& b : code) b = static_cast<std::uint8_t>(next() % values);
        const auto plant = [&](const BytePattern& p, std::size_t limit, std::size_t at) {
            const Bytes copy = EditedCopy(next, p, limit);
            at = std::min(at, code.size() - copy.size());
            std::copy(copy.begin(), copy.end(), code.begin() + at);
        };
        for (std::size_t r = 0; r < patterns.size(); ++r) {
            for (std::size_t at : {std::size_t{0}, std::size_t{1} << 18, (std::size_t{1} << 19) - 30, code.size()}) {
                plant(patterns[r], limits[r], at + r * 300 % 200);
            }
            for (int copy = 0; copy < 6; ++copy) plant(patterns[r], limits[r], next() % code.size());
        }
        const FCodeView view{code.data(), code.size(), 0};
        for (bool wide : {false, true}) {
            if (wide && !camrig::CpuHasAvx2()) continue;
            const std::vector<std::vector<FStretch>> stretches = FilterView(patterns, limits, view, wide);
            for (std::size_t r = 0; r < patterns.size(); ++r) {
                std::vector<FAlignmentEnd> ends;
                FEndDistances(patterns[r]).Find(code.data(), code.size(), limits[r], ends);
                ASSERT_FALSE(ends.empty()) << r;
                const std::uint64_t reach = patterns[r].size() + limits[r];
                for (const FAlignmentEnd& e : ends) {
                    const std::uint64_t from = e.End > reach ? e.End - reach : 0;
                    const bool kept = std::any_of(stretches[r].begin(), stretches[r].end(), [&](const FStretch& s) {
                        return s.Begin <= from && e.End <= s.End;
                    });
                    ASSERT_TRUE(kept) << "row " << r << " end " << e.End << " wide " << wide << " values " << values;
                }
            }
        }
    }
}

}  // namespace
