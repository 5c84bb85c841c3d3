// One column of the bit-parallel edit distance (Myers's method) for sixteen
// short patterns at once, each in a 16-bit lane of a 256-bit vector. A lane
// holds its pattern in its top bits, the last element in bit 15, so that
// every lane's distance is read from the same bit; the bits below a short
// pattern match any byte (a lead of wildcards costs nothing where bytes
// precede the pattern). The first row is free: a pattern may start anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

using FLaneBits = std::uint16_t __attribute__((vector_size(32)));
using FLaneScores = std::int16_t __attribute__((vector_size(32)));
using FHalfScores = std::int16_t __attribute__((vector_size(16)));

inline constexpr std::size_t LaneElements = 16;

struct FLaneState {
    FLaneBits Plus, Minus;  // the vertical differences of the column, +1 and -1
    FLaneScores Score;      // the distance at the last row, less the lane's budget
};

// A lane whose budget is b starts at 16 - b, so that its score is within the
// budget where it is 0 or less, whatever the lane (and lanes of different
// budgets can share a least score).
__attribute__((always_inline)) inline void FreshLanes(FLaneState& s, const FLaneScores& start) {
    s.Plus = ~FLaneBits{};
    s.Minus = FLaneBits{};
    s.Score = start;
}

// eq: in each lane, the elements the column's byte matches.
__attribute__((always_inline)) inline void StepLanes(FLaneState& s, const FLaneBits& eq) {
    const FLaneBits xv = eq | s.Minus;
    const FLaneBits xh = (((eq & s.Plus) + s.Plus) ^ s.Plus) | eq;
    FLaneBits hp = s.Minus | ~(xh | s.Plus);
    FLaneBits hm = s.Plus & xh;
    // The top bits of hp and hm (as -1 after the arithmetic shift) are the
    // last row's rise and fall.
    s.Score = s.Score - (reinterpret_cast<FLaneScores>(hp) >> 15) + (reinterpret_cast<FLaneScores>(hm) >> 15);
    hp += hp;
    hm += hm;
    s.Plus = hm | ~(xv | hp);
    s.Minus = hp & xv;
}

// Vectors go by reference: passed by value, they would take a different
// calling convention with and without AVX.

// The low half of low and the high half of high (a blend, not a shuffle:
// cheaper, and it reads high straight from memory).
__attribute__((always_inline)) inline void JoinHalves(const FLaneBits& low, const FLaneBits& high, FLaneBits& both) {
    both = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28, 29, 30, 31);
}

__attribute__((always_inline)) inline void KeepLeast(FLaneScores& least, const FLaneScores& score) {
    least = least < score ? least : score;
}

// Whether any lane's mask (a comparison's result) is set.
__attribute__((always_inline)) inline bool AnyLane(const FLaneScores& mask) {
    std::uint64_t words[4];
    __builtin_memcpy(words, &mask, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// A bit per lane whose mask is set.
inline std::uint32_t LaneBits(const FLaneScores& mask) {
    std::int16_t lanes[LaneElements];
    __builtin_memcpy(lanes, &mask, sizeof lanes);
    std::uint32_t bits = 0;
    for (std::size_t l = 0; l < LaneElements; ++l) bits |= (lanes[l] != 0 ? 1u : 0u) << l;
    return bits;
}
