#include "tools/camrig-check/doctor/segment_lanes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/compiler.h"
#include "tools/camrig-check/doctor/edit_alignment.h"

namespace {

constexpr std::size_t Block = 32;  // bytes between looks at the scores
constexpr std::int16_t Unused = LaneElements + 1;  // the start of a lane without a segment
// Bytes a stream reads before its first block: an alignment of a lane's 16
// elements within its budget (at most 16) spans at most 32 bytes.
constexpr std::size_t WarmUp = 32;

// Per byte value, in lane bits, the elements of segment s it matches, over
// the lead bits below a short segment.
std::array<std::uint16_t, 256> SegmentBits(const FSegment& s, std::span<const BytePattern> patterns) {
    const std::size_t lead = LaneElements - s.Length;
    std::array<std::uint16_t, 256> bits;
    bits.fill(static_cast<std::uint16_t>((1u << lead) - 1));
    for (std::size_t e = 0; e < s.Length; ++e) {
        ForEachMatchingByte(patterns[s.Row][s.Offset + e], [&](std::uint8_t c) {
            bits[c] = static_cast<std::uint16_t>(bits[c] | 1u << (lead + e));
        });
    }
    return bits;
}

std::uint16_t LeadBits(const FSegment& s) { return static_cast<std::uint16_t>((1u << (LaneElements - s.Length)) - 1); }

}  // namespace

FSegmentLanes BuildLanes(const std::vector<FSegment>& segments, std::span<const BytePattern> patterns) {
    FSegmentLanes lanes;
    lanes.Single.resize((segments.size() + GroupLanes - 1) / GroupLanes);
    for (FLaneGroup& g : lanes.Single) {
        std::memset(static_cast<void*>(&g), 0, sizeof g);
        for (std::size_t l = 0; l < GroupLanes; ++l) g.Start[l] = Unused;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        FLaneGroup& g = lanes.Single[i / GroupLanes];
        const std::size_t lane = i % GroupLanes;
        const FSegment& s = segments[i];
        g.Segments[lane] = s;
        g.Start[lane] = static_cast<std::int16_t>(LaneElements - s.Budget);
        g.Lead[lane] = LeadBits(s);
        const std::array<std::uint16_t, 256> bits = SegmentBits(s, patterns);
        for (unsigned c = 0; c < 256; ++c) g.Equal[c][lane] = bits[c];
    }

    // Two segments share a lane under the greater budget, so partners have
    // the same budget where they can; and an element open in either is open
    // in the lane, so of the segments with one budget, the one with the most
    // wildcards goes with the one with the fewest.
    const auto open = [&](std::size_t i) {
        std::size_t count = 0;
        for (std::size_t e = 0; e < segments[i].Length; ++e) count += patterns[segments[i].Row][segments[i].Offset + e] > 0xFF;
        return count;
    };
    std::vector<std::size_t> byBudget(segments.size());
    for (std::size_t i = 0; i < byBudget.size(); ++i) byBudget[i] = i;
    std::stable_sort(byBudget.begin(), byBudget.end(), [&](std::size_t a, std::size_t b) {
        return segments[a].Budget != segments[b].Budget ? segments[a].Budget < segments[b].Budget : open(a) < open(b);
    });
    std::vector<std::size_t> order, unpaired;  // order: partners side by side
    for (std::size_t from = 0; from < byBudget.size();) {
        std::size_t to = from;
        while (to < byBudget.size() && segments[byBudget[to]].Budget == segments[byBudget[from]].Budget) ++to;
        for (std::size_t i = from, j = to - 1; i < j; ++i, --j) {
            order.push_back(byBudget[i]);
            order.push_back(byBudget[j]);
        }
        if ((to - from) % 2 == 1) unpaired.push_back(byBudget[from + (to - from) / 2]);
        from = to;
    }
    order.insert(order.end(), unpaired.begin(), unpaired.end());
    const std::size_t shared = (order.size() + 1) / 2;
    lanes.Paired.resize((shared + PairedLanes - 1) / PairedLanes);
    for (FPairedGroup& g : lanes.Paired) {
        std::memset(static_cast<void*>(&g), 0, sizeof g);
        for (std::size_t l = 0; l < 2 * PairedLanes; ++l) g.Start[l] = Unused;
    }
    for (std::size_t i = 0; i < shared; ++i) {
        FPairedGroup& g = lanes.Paired[i / PairedLanes];
        const std::size_t lane = i % PairedLanes;
        const FSegment& a = segments[order[2 * i]];
        const FSegment* b = 2 * i + 1 < order.size() ? &segments[order[2 * i + 1]] : nullptr;
        const auto start = static_cast<std::int16_t>(LaneElements - std::max(a.Budget, b ? b->Budget : 0));
        g.Start[lane] = g.Start[lane + PairedLanes] = start;
        g.Lead[lane] = g.Lead[lane + PairedLanes] = static_cast<std::uint16_t>(LeadBits(a) | (b ? LeadBits(*b) : 0));
        const std::array<std::uint16_t, 256> bitsA = SegmentBits(a, patterns);
        std::array<std::uint16_t, 256> bitsB{};
        if (b) bitsB = SegmentBits(*b, patterns);
        for (unsigned c = 0; c < 256; ++c) {
            g.Equal[c][lane] = g.Equal[c][lane + PairedLanes] = static_cast<std::uint16_t>(bitsA[c] | bitsB[c]);
        }
    }
    return lanes;
}

namespace {


constexpr std::size_t Streams = 4;  // side by side, to hide the long chain of one column's steps

// The second pass: S stretches of length bytes from starts[0..S), side by
// side, for the single groups [first, first + G).
template <std::size_t G, std::size_t S>
__attribute__((always_inline)) inline void ScanSingle(const FLaneGroup* groups, std::uint32_t first,
                                                      const std::uint8_t* bytes, const std::uint64_t* starts,
                                                      std::uint64_t length, std::vector<FBlockHit>& hits) {
    FLaneState state[G][S];
    for (std::size_t g = 0; g < G; ++g) {
        for (std::size_t s = 0; s < S; ++s) {
            FLaneState& lane = state[g][s];
            FreshLanes(lane, groups[g].Start);
            if (starts[s] < WarmUp) {
                for (std::size_t i = 0; i < LaneElements; ++i) StepLanes(lane, groups[g].Lead);
            }
            for (std::uint64_t p = starts[s] > WarmUp ? starts[s] - WarmUp : 0; p < starts[s]; ++p) {
                StepLanes(lane, groups[g].Equal[bytes[p]]);
            }
        }
    }
    const FLaneScores most = FLaneScores{} + static_cast<std::int16_t>(0x7FFF);
    // Per group and stream, its latest hit, grown while the blocks after it
    // pass with the same lanes (a segment that passes everywhere makes one).
    std::size_t latest[G][S];
    for (auto& row : latest) std::fill(std::begin(row), std::end(row), SIZE_MAX);
    for (std::uint64_t at = 0; at < length; at += Block) {
        const std::uint64_t steps = std::min<std::uint64_t>(Block, length - at);
        FLaneScores least[G][S];
        for (auto& row : least) std::fill(std::begin(row), std::end(row), most);
        // Unrolled, so that the states stay in registers.
        for (std::uint64_t q = 0; q < steps; ++q) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < S; ++s) {
                const std::uint8_t byte = bytes[starts[s] + at + q];
#pragma GCC unroll 2
                for (std::size_t g = 0; g < G; ++g) {
                    StepLanes(state[g][s], groups[g].Equal[byte]);
                    KeepLeast(least[g][s], state[g][s].Score);
                }
            }
        }
        for (std::size_t g = 0; g < G; ++g) {
            for (std::size_t s = 0; s < S; ++s) {
                const FLaneScores passed = least[g][s] <= 0;
                if (!AnyLane(passed)) continue;
                const std::uint32_t lanes = LaneBits(passed);
                const std::uint64_t from = starts[s] + at;
                std::size_t& last = latest[g][s];
                if (last != SIZE_MAX && hits[last].End == from && hits[last].Lanes == lanes) {
                    hits[last].End = from + steps;
                    continue;
                }
                last = hits.size();
                hits.push_back({from, from + steps, first + static_cast<std::uint32_t>(g), lanes});
            }
        }
    }
}

struct FRange {
    std::uint64_t Begin, End;
};

// The first pass: 2V stretches of length bytes from begin on, two to a
// vector, for the paired groups [0, G). Blocks where a lane came close go to
// flagged.
template <std::size_t G, std::size_t V>
__attribute__((always_inline)) inline void ScanPaired(const FPairedGroup* groups, const std::uint8_t* bytes,
                                                      std::uint64_t begin, std::uint64_t length,
                                                      std::vector<FRange>& flagged) {
    FLaneState state[G][V];
    // Each stream starts after WarmUp + LaneElements steps: the bytes before
    // it, or where the view has none, the lead bits.
    constexpr std::size_t Ahead = WarmUp + LaneElements;
    for (std::size_t g = 0; g < G; ++g) {
        for (std::size_t v = 0; v < V; ++v) {
            FreshLanes(state[g][v], groups[g].Start);
            const std::uint64_t low = begin + 2 * v * length, high = low + length;
            for (std::size_t i = 0; i < Ahead; ++i) {
                const FLaneBits& a = low + i >= Ahead ? groups[g].Equal[bytes[low + i - Ahead]] : groups[g].Lead;
                const FLaneBits& b = high + i >= Ahead ? groups[g].Equal[bytes[high + i - Ahead]] : groups[g].Lead;
                FLaneBits eq;
                JoinHalves(a, b, eq);
                StepLanes(state[g][v], eq);
            }
        }
    }
    const FLaneScores most = FLaneScores{} + static_cast<std::int16_t>(0x7FFF);
    for (std::uint64_t at = 0; at < length; at += Block) {
        const std::uint64_t steps = std::min<std::uint64_t>(Block, length - at);
        FLaneScores least[V];
        std::fill(std::begin(least), std::end(least), most);
        for (std::uint64_t q = 0; q < steps; ++q) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < V; ++v) {
                const std::uint8_t low = bytes[begin + 2 * v * length + at + q];
                const std::uint8_t high = bytes[begin + (2 * v + 1) * length + at + q];
#pragma GCC unroll 2
                for (std::size_t g = 0; g < G; ++g) {
                    FLaneBits eq;
                    JoinHalves(groups[g].Equal[low], groups[g].Equal[high], eq);
                    StepLanes(state[g][v], eq);
                    KeepLeast(least[v], state[g][v].Score);
                }
            }
        }
        for (std::size_t v = 0; v < V; ++v) {
            // Every group's lanes share the least: a lane is within its
            // budget at 0 or less, whichever group it is of.
            const FLaneScores passed = least[v] <= 0;
            const std::uint32_t lanes = AnyLane(passed) ? LaneBits(passed) : 0;
            const bool halves[2] = {(lanes & 0xFF) != 0, (lanes >> PairedLanes) != 0};
            for (std::size_t h = 0; h < 2; ++h) {
                const std::uint64_t from = begin + (2 * v + h) * length + at;
                if (halves[h]) flagged.push_back({from, from + steps});
            }
        }
    }
}

template <std::size_t G>
__attribute__((always_inline)) inline void ScanPairedRange(const FPairedGroup* groups, const std::uint8_t* bytes,
                                                           std::uint64_t from, std::uint64_t to,
                                                           std::vector<FRange>& flagged) {
    constexpr std::size_t V = Streams / G;
    const std::uint64_t length = (to - from) / (2 * V);
    if (length > 0) ScanPaired<G, V>(groups, bytes, from, length, flagged);
    const std::uint64_t rest = from + 2 * V * length;
    if (rest < to) flagged.push_back({rest, to});  // a few bytes: straight to the second pass
}

// The second pass alone over [from, to): the cheaper way through code
// where the first pass would flag most blocks.
__attribute__((always_inline)) inline void ScanSingleOnly(const FSegmentLanes& lanes, const std::uint8_t* bytes,
                                                          std::uint64_t from, std::uint64_t to,
                                                          std::vector<FBlockHit>& hits) {
    const std::uint64_t length = (to - from) / Streams;
    const std::uint64_t starts[Streams] = {from, from + length, from + 2 * length, from + 3 * length};
    const std::uint64_t rest = from + Streams * length;
    const std::uint64_t halfLength = (to - from) / 2;
    const std::uint64_t halves[2] = {from, from + halfLength};
    std::uint32_t first = 0;
    for (; first + 2 <= lanes.Single.size(); first += 2) {
        ScanSingle<2, 2>(lanes.Single.data() + first, first, bytes, halves, halfLength, hits);
        if (from + 2 * halfLength < to) {
            const std::uint64_t last = to - 1;
            ScanSingle<2, 1>(lanes.Single.data() + first, first, bytes, &last, 1, hits);
        }
    }
    if (first < lanes.Single.size()) {
        if (length > 0) ScanSingle<1, Streams>(lanes.Single.data() + first, first, bytes, starts, length, hits);
        if (rest < to) ScanSingle<1, 1>(lanes.Single.data() + first, first, bytes, &rest, to - rest, hits);
    }
}

// Both passes over [from, to); the bytes of the blocks the first flagged
// go to plan's account.
__attribute__((always_inline)) inline void ScanPairedThenSingle(const FSegmentLanes& lanes,
                                                                const std::uint8_t* bytes, std::uint64_t from,
                                                                std::uint64_t to, FLanePlan& plan,
                                                                std::vector<FBlockHit>& hits) {
    std::vector<FRange> flagged;
    std::size_t g = 0;
    for (; g + 2 <= lanes.Paired.size(); g += 2) ScanPairedRange<2>(lanes.Paired.data() + g, bytes, from, to, flagged);
    if (g < lanes.Paired.size()) ScanPairedRange<1>(lanes.Paired.data() + g, bytes, from, to, flagged);
    std::uint64_t flaggedBytes = 0;
    for (const FRange& r : flagged) flaggedBytes += r.End - r.Begin;
    plan.Account(lanes, to - from, flaggedBytes);
    // Flagged blocks of a whole block's length go four at a time, side by
    // side; the others alone.
    std::vector<std::uint64_t> blocks;
    for (const FRange& r : flagged) {
        if (r.End - r.Begin == Block) {
            blocks.push_back(r.Begin);
            continue;
        }
        for (std::uint32_t first = 0; first < lanes.Single.size(); ++first) {
            ScanSingle<1, 1>(lanes.Single.data() + first, first, bytes, &r.Begin, r.End - r.Begin, hits);
        }
    }
    if (blocks.empty()) return;
    while (blocks.size() % Streams != 0) blocks.push_back(blocks.back());  // a repeat finds nothing new
    for (std::size_t i = 0; i < blocks.size(); i += Streams) {
        for (std::uint32_t first = 0; first < lanes.Single.size(); ++first) {
            ScanSingle<1, Streams>(lanes.Single.data() + first, first, bytes, &blocks[i], Block, hits);
        }
    }
}

__attribute__((always_inline)) inline void ScanBoth(const FSegmentLanes& lanes, const std::uint8_t* bytes,
                                                    std::uint64_t from, std::uint64_t to, FLanePlan& plan,
                                                    std::vector<FBlockHit>& hits) {
    const bool retry = plan.PiecesSince.fetch_add(1, std::memory_order_relaxed) + 1 >= FLanePlan::Retry;
    if (!retry && !plan.Paired.load(std::memory_order_relaxed)) {
        ScanSingleOnly(lanes, bytes, from, to, hits);
        return;
    }
    if (retry) plan.PiecesSince.store(0, std::memory_order_relaxed);
    // A look at the piece's start decides how the rest is read.
    const std::uint64_t probed = std::min(to, from + FLanePlan::ProbeBytes);
    ScanPairedThenSingle(lanes, bytes, from, probed, plan, hits);
    if (probed == to) return;
    if (plan.Paired.load(std::memory_order_relaxed)) {
        ScanPairedThenSingle(lanes, bytes, probed, to, plan, hits);
    } else {
        ScanSingleOnly(lanes, bytes, probed, to, hits);
    }
}

// The same passes built twice: for any x86-64, and with AVX2's 256-bit
// registers.
void ScanBothPlain(const FSegmentLanes& lanes, const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to,
                   FLanePlan& plan, std::vector<FBlockHit>& hits) {
    ScanBoth(lanes, bytes, from, to, plan, hits);
}

CAMRIG_TARGET_AVX2 void ScanBothAvx2(const FSegmentLanes& lanes, const std::uint8_t* bytes, std::uint64_t from,
                                     std::uint64_t to, FLanePlan& plan, std::vector<FBlockHit>& hits) {
    ScanBoth(lanes, bytes, from, to, plan, hits);
}

}  // namespace

void FLanePlan::Account(const FSegmentLanes& lanes, std::uint64_t read, std::uint64_t flagged) {
    const std::uint64_t allRead = Read.fetch_add(read, std::memory_order_relaxed) + read;
    const std::uint64_t allFlagged = Flagged.fetch_add(flagged, std::memory_order_relaxed) + flagged;
    // In vector steps per byte: the first pass costs half a step a paired
    // group, the second a step a single group for each flagged byte and as
    // many again for its warm-up; the second alone a step a single group.
    const double share = static_cast<double>(allFlagged) / static_cast<double>(allRead);
    const double single = static_cast<double>(lanes.Single.size());
    Paired.store(0.5 * static_cast<double>(lanes.Paired.size()) + 2 * share * single < single,
                 std::memory_order_relaxed);
}

void ScanLanes(const FSegmentLanes& lanes, const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to,
               bool wide, FLanePlan& plan, std::vector<FBlockHit>& hits) {
    if (wide) {
        ScanBothAvx2(lanes, bytes, from, to, plan, hits);
    } else {
        ScanBothPlain(lanes, bytes, from, to, plan, hits);
    }
}
