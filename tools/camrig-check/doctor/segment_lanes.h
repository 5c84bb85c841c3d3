// The segments' distances run over the code in two passes. The first pass
// halves the work: each lane of a 128-bit half carries two segments at once
// (a byte matches an element when it matches either one's), so that a
// 256-bit vector follows two stretches of the code side by side. A block
// where such a lane came within its budget is read again by the second pass,
// a segment to a lane, which tells the segments that came close.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hooks/byte_pattern.h"
#include "tools/camrig-check/doctor/lane_step.h"
#include "tools/camrig-check/doctor/segment_filter.h"

inline constexpr std::size_t GroupLanes = 16;
inline constexpr std::size_t PairedLanes = 8;

// Sixteen segments, a segment to a lane.
struct alignas(32) FLaneGroup {
    FLaneBits Equal[256];  // per byte value, in each lane the elements it matches
    FLaneBits Lead;        // the lead bits alone: what a view's start is fed first
    FLaneScores Start;     // 16 less the lane's budget; 17 in a lane without a segment, which never passes
    std::array<FSegment, GroupLanes> Segments{};
};

// Sixteen segments, two to a lane, eight lanes, the same in both halves of a
// vector (each half follows a stretch of its own).
struct alignas(32) FPairedGroup {
    FLaneBits Equal[256];
    FLaneBits Lead;
    FLaneScores Start;  // as above for the greater of the lane's two budgets, in both halves
};

struct FSegmentLanes {
    std::vector<FLaneGroup> Single;
    std::vector<FPairedGroup> Paired;
};

FSegmentLanes BuildLanes(const std::vector<FSegment>& segments, std::span<const BytePattern> patterns);

// Blocks of the code whose scores came within a budget: the lanes, of
// Single[Group], and the bytes the blocks read.
struct FBlockHit {
    std::uint64_t Begin, End;
    std::uint32_t Group;
    std::uint32_t Lanes;  // a bit per lane
};

// How the workers read their pieces of a view. The first pass pays where it
// flags few blocks; in code thick with near matches it flags most, and the
// second pass alone costs less. What the first pass flagged so far decides;
// it is tried again at the start of every Retry-th piece.
struct FLanePlan {
    static constexpr std::uint32_t Retry = 16;
    static constexpr std::uint64_t ProbeBytes = std::uint64_t{1} << 15;
    std::atomic<bool> Paired{true};
    std::atomic<std::uint32_t> PiecesSince{0};
    std::atomic<std::uint64_t> Read{0}, Flagged{0};  // by the first pass

    void Account(const FSegmentLanes& lanes, std::uint64_t read, std::uint64_t flagged);
};

// Bytes [from, to) of a view (bytes: the view's first); wide takes the AVX2
// build.
void ScanLanes(const FSegmentLanes& lanes, const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to,
               bool wide, FLanePlan& plan, std::vector<FBlockHit>& hits);
