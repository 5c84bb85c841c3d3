#include "tools/camrig-check/doctor/segment_filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "tools/camrig-check/doctor/edit_alignment.h"

std::vector<FSegment> CutIntoSegments(const BytePattern& pattern, std::uint32_t row, std::size_t limit) {
    const std::size_t n = pattern.size();
    const std::size_t count = std::min((n + SegmentLongest - 1) / SegmentLongest, limit + 1);
    if (n == 0 || count == 0 || n > count * SegmentLongest) return {};
    const std::size_t shares = limit + 1 - count;
    std::vector<FSegment> segments(count);
    std::size_t exact = 0;
    for (std::uint16_t e : pattern) exact += e <= 0xFF;
    // Segment i ends where the cumulative exact elements say it should get
    // its share: the shares add up to exactly `shares`.
    std::size_t offset = 0, exactSoFar = 0, given = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = (n - offset) / (count - i);
        for (std::size_t j = offset; j < offset + length; ++j) exactSoFar += pattern[j] <= 0xFF;
        const std::size_t upTo = exact == 0 ? shares * (i + 1) / count : shares * exactSoFar / exact;
        segments[i] = {row, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                       static_cast<std::uint32_t>(upTo - given)};
        given = upTo;
        offset += length;
    }
    return segments;
}

namespace {

using FLaneBits = std::uint16_t __attribute__((vector_size(32)));
using FLaneScores = std::int16_t __attribute__((vector_size(32)));
constexpr std::size_t Lanes = 16;
constexpr std::size_t Block = 32;  // bytes between looks at the scores
// Bytes a stream reads before its first block: an alignment of a lane's 16
// elements within its budget (at most 16) spans at most 32 bytes.
constexpr std::size_t WarmUp = 32;

// Sixteen segments side by side. Each lane holds its segment in its top
// bits, the last element in bit 15, so that every lane's distance is read
// from the same bit; the bits below a short segment match any byte (a lead
// of wildcards costs nothing where bytes precede the segment).
struct alignas(32) FLaneGroup {
    FLaneBits Equal[256];  // per byte value, in each lane the elements it matches
    FLaneBits Lead;        // the lead bits alone: what a view's start is fed first
    FLaneScores Budget;    // -1 in a lane without a segment, which never passes
    std::array<FSegment, Lanes> Segments{};
};

std::vector<FLaneGroup> BuildGroups(const std::vector<FSegment>& segments, std::span<const BytePattern> patterns) {
    std::vector<FLaneGroup> groups((segments.size() + Lanes - 1) / Lanes);
    for (FLaneGroup& g : groups) {
        std::memset(static_cast<void*>(&g), 0, sizeof g);
        for (std::size_t l = 0; l < Lanes; ++l) g.Budget[l] = -1;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        FLaneGroup& g = groups[i / Lanes];
        const std::size_t lane = i % Lanes;
        const FSegment& s = segments[i];
        g.Segments[lane] = s;
        g.Budget[lane] = static_cast<std::int16_t>(s.Budget);
        const std::size_t lead = SegmentLongest - s.Length;
        const auto leadBits = static_cast<std::uint16_t>((1u << lead) - 1);
        g.Lead[lane] = leadBits;
        for (unsigned c = 0; c < 256; ++c) {
            std::uint16_t bits = leadBits;
            for (std::size_t e = 0; e < s.Length; ++e) {
                if (ElementMatches(patterns[s.Row][s.Offset + e], static_cast<std::uint8_t>(c))) {
                    bits = static_cast<std::uint16_t>(bits | 1u << (lead + e));
                }
            }
            g.Equal[c][lane] = bits;
        }
    }
    return groups;
}

// Blocks of one stream whose scores came within a budget: the lanes, of
// group Group, and the bytes the blocks read.
struct FBlockHit {
    std::uint64_t Begin, End;
    std::uint32_t Group;
    std::uint32_t Lanes;  // a bit per lane
};

struct FLaneState {
    FLaneBits Plus, Minus;  // the vertical differences of the column, +1 and -1
    FLaneScores Score;      // the distance at the last row
};

// One column of the bit-parallel edit distance (Myers's method; the first
// row is free, as a segment may start anywhere).
__attribute__((always_inline)) inline void Step(FLaneState& s, const FLaneBits& eq) {
    const FLaneBits xv = eq | s.Minus;
    const FLaneBits xh = (((eq & s.Plus) + s.Plus) ^ s.Plus) | eq;
    FLaneBits hp = s.Minus | ~(xh | s.Plus);
    FLaneBits hm = s.Plus & xh;
    // The top bits of hp and hm (as -1 after the arithmetic shift) are the
    // last row's rise and fall.
    s.Score = s.Score - (reinterpret_cast<FLaneScores>(hp) >> 15) + (reinterpret_cast<FLaneScores>(hm) >> 15);
    hp <<= 1;
    hm <<= 1;
    s.Plus = hm | ~(xv | hp);
    s.Minus = hp & xv;
}

void Fresh(FLaneState& s) {
    s.Plus = ~FLaneBits{};
    s.Minus = FLaneBits{};
    s.Score = FLaneScores{} + static_cast<std::int16_t>(SegmentLongest);
}

// The state of a stream about to read bytes[begin]: what WarmUp bytes before
// it leave, or at the view's start the lead bits.
__attribute__((always_inline)) inline void WarmUpStream(const FLaneGroup& g, const std::uint8_t* bytes,
                                                        std::uint64_t begin, FLaneState& s) {
    Fresh(s);
    const std::uint64_t from = begin > WarmUp ? begin - WarmUp : 0;
    if (begin < WarmUp) {
        for (std::size_t i = 0; i < SegmentLongest; ++i) Step(s, g.Lead);
    }
    for (std::uint64_t p = from; p < begin; ++p) Step(s, g.Equal[bytes[p]]);
}

// Streams side by side hide the long chain of one column's steps: S
// stretches of length bytes from begin, begin + length, ..., for G groups
// from group first on.
template <std::size_t G, std::size_t S>
__attribute__((always_inline)) inline void ScanStreams(const FLaneGroup* groups, std::uint32_t first,
                                                       const std::uint8_t* bytes, std::uint64_t begin,
                                                       std::uint64_t length, std::vector<FBlockHit>& hits) {
    FLaneState state[G][S];
    for (std::size_t g = 0; g < G; ++g) {
        for (std::size_t s = 0; s < S; ++s) WarmUpStream(groups[g], bytes, begin + s * length, state[g][s]);
    }
    const FLaneScores most = FLaneScores{} + static_cast<std::int16_t>(0x7FFF);
    // Per stream and group, its latest hit, grown while the blocks after it
    // pass with the same lanes (a segment that passes everywhere makes one).
    std::size_t latest[G][S];
    for (auto& row : latest) std::fill(std::begin(row), std::end(row), SIZE_MAX);
    for (std::uint64_t at = 0; at < length; at += Block) {
        const std::uint64_t steps = std::min<std::uint64_t>(Block, length - at);
        FLaneScores least[G];
        for (std::size_t g = 0; g < G; ++g) least[g] = most;
        // Unrolled, so that the states stay in registers.
        for (std::uint64_t q = 0; q < steps; ++q) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < S; ++s) {
                const std::uint8_t byte = bytes[begin + s * length + at + q];
#pragma GCC unroll 2
                for (std::size_t g = 0; g < G; ++g) {
                    Step(state[g][s], groups[g].Equal[byte]);
                    least[g] = least[g] < state[g][s].Score ? least[g] : state[g][s].Score;
                }
            }
        }
        for (std::size_t g = 0; g < G; ++g) {
            const FLaneScores passed = least[g] <= groups[g].Budget;
            std::uint64_t words[4];
            std::memcpy(words, &passed, sizeof words);
            if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
            std::uint32_t lanes = 0;
            for (std::size_t l = 0; l < Lanes; ++l) lanes |= (passed[l] != 0 ? 1u : 0u) << l;
            // Which stream came close is not kept: each is looked at.
            for (std::size_t s = 0; s < S; ++s) {
                const std::uint64_t from = begin + s * length + at;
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

// Bytes [from, to) of the view for groups [first, first + G).
template <std::size_t G>
__attribute__((always_inline)) inline void ScanRange(const FLaneGroup* groups, std::uint32_t first,
                                                     const std::uint8_t* bytes, std::uint64_t from,
                                                     std::uint64_t to, std::vector<FBlockHit>& hits) {
    constexpr std::size_t S = G == 1 ? 4 : 2;
    const std::uint64_t length = (to - from) / S;
    if (length > 0) ScanStreams<G, S>(groups, first, bytes, from, length, hits);
    if (from + S * length < to) ScanStreams<G, 1>(groups, first, bytes, from + S * length, to - from - S * length, hits);
}

__attribute__((always_inline)) inline void ScanGroups(const std::vector<FLaneGroup>& groups,
                                                      const std::uint8_t* bytes, std::uint64_t from,
                                                      std::uint64_t to, std::vector<FBlockHit>& hits) {
    std::uint32_t g = 0;
    for (; g + 2 <= groups.size(); g += 2) ScanRange<2>(groups.data() + g, g, bytes, from, to, hits);
    if (g < groups.size()) ScanRange<1>(groups.data() + g, g, bytes, from, to, hits);
}

// The same pass built twice: for any x86-64, and with AVX2's 256-bit
// registers.
void ScanGroupsPlain(const std::vector<FLaneGroup>& groups, const std::uint8_t* bytes, std::uint64_t from,
                     std::uint64_t to, std::vector<FBlockHit>& hits) {
    ScanGroups(groups, bytes, from, to, hits);
}

CAMRIG_TARGET_AVX2 void ScanGroupsAvx2(const std::vector<FLaneGroup>& groups, const std::uint8_t* bytes,
                                       std::uint64_t from, std::uint64_t to, std::vector<FBlockHit>& hits) {
    ScanGroups(groups, bytes, from, to, hits);
}

// The view is cut into pieces the workers take in turn, so that a worker
// slowed down by the rest of the machine holds no one up.
constexpr std::uint64_t PieceBytes = std::uint64_t{1} << 18;

std::size_t Workers(std::uint64_t pieces) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(pieces, 1, std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace

std::vector<std::vector<FStretch>> FilterView(std::span<const BytePattern> patterns,
                                              std::span<const std::size_t> limits, const FCodeView& view,
                                              bool wide) {
    std::vector<std::vector<FStretch>> stretches(patterns.size());
    std::vector<FSegment> segments;
    for (std::uint32_t r = 0; r < patterns.size(); ++r) {
        if (limits[r] == 0 || limits[r] >= patterns[r].size()) continue;
        const std::vector<FSegment> cut = CutIntoSegments(patterns[r], r, limits[r]);
        segments.insert(segments.end(), cut.begin(), cut.end());
    }
    if (segments.empty() || view.Size == 0) return stretches;
    const std::vector<FLaneGroup> groups = BuildGroups(segments, patterns);

    const std::uint64_t pieces = (view.Size + PieceBytes - 1) / PieceBytes;
    const std::size_t workers = Workers(pieces);
    std::vector<std::vector<FBlockHit>> hits(workers);
    std::atomic<std::uint64_t> next{0};
    const auto scan = [&](std::size_t w) {
        for (std::uint64_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            const std::uint64_t from = piece * PieceBytes, to = std::min(view.Size, from + PieceBytes);
            if (wide) {
                ScanGroupsAvx2(groups, view.Bytes, from, to, hits[w]);
            } else {
                ScanGroupsPlain(groups, view.Bytes, from, to, hits[w]);
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(scan, w);
    scan(0);
    for (std::thread& t : threads) t.join();

    // A segment ending at e (exclusive) within its share puts the whole
    // place's end within limit of e plus the elements after the segment, and
    // its start at most n + limit before that end.
    for (const std::vector<FBlockHit>& part : hits) {
        for (const FBlockHit& h : part) {
            for (std::uint32_t lanes = h.Lanes; lanes != 0; lanes &= lanes - 1) {
                const FSegment& s = groups[h.Group].Segments[static_cast<std::size_t>(__builtin_ctz(lanes))];
                const std::int64_t n = static_cast<std::int64_t>(patterns[s.Row].size());
                const std::int64_t k = static_cast<std::int64_t>(limits[s.Row]);
                const std::int64_t segmentEnd = static_cast<std::int64_t>(s.Offset + s.Length);
                const std::int64_t begin = static_cast<std::int64_t>(h.Begin) + 1 - segmentEnd - 2 * k;
                const std::int64_t end = static_cast<std::int64_t>(h.End) + n - segmentEnd + k;
                stretches[s.Row].push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(0, begin)),
                                            static_cast<std::uint64_t>(std::clamp<std::int64_t>(
                                                end, 0, static_cast<std::int64_t>(view.Size)))});
            }
        }
    }
    for (std::vector<FStretch>& row : stretches) {
        std::sort(row.begin(), row.end(), [](const FStretch& a, const FStretch& b) { return a.Begin < b.Begin; });
        std::size_t kept = 0;
        for (const FStretch& s : row) {
            if (s.End <= s.Begin) continue;
            if (kept > 0 && s.Begin <= row[kept - 1].End) {
                row[kept - 1].End = std::max(row[kept - 1].End, s.End);
            } else {
                row[kept++] = s;
            }
        }
        row.resize(kept);
    }
    return stretches;
}
