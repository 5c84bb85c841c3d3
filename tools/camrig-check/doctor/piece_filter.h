// The doctor's filter: pieces of a pattern that must lie in the code exactly
// for a place within so many differences, and one pass over the code that
// finds where they lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"
#include "tools/camrig-check/code_search.h"

// A stretch of a pattern's exact bytes, found in the code by its rarest pair.
struct FPiece {
    std::size_t Offset = 0, Length = 0;
    std::size_t Anchor = 0;  // of the piece's rarest byte pair, from the piece's start
    std::uint16_t Pair = 0;  // first byte in the low half
    std::uint32_t Frequency = 0;
};

// A piece of one row in the pass's table.
struct FProbe {
    std::uint16_t Pair;
    std::uint32_t Row;
    std::uint32_t Offset, Anchor, Length;
    std::uint32_t Piece;  // its index among the row's pieces
    const std::uint8_t* Bytes;  // the piece's bytes
};

// Where pieces of each row lay, as the pattern starts that place them there
// times PieceKeys plus the piece's index: per row, in the order of the code
// bytes that matched. A start is at most the pattern's length below any
// start found before it.
using FRowStarts = std::vector<std::vector<std::int64_t>>;
inline constexpr std::int64_t PieceKeys = 256;

inline std::int64_t StartOf(std::int64_t key) {
    return key >= 0 ? key / PieceKeys : -((-key + PieceKeys - 1) / PieceKeys);
}
inline std::int64_t PieceOf(std::int64_t key) { return key - StartOf(key) * PieceKeys; }

// The byte-pair table of one pass: a bit per pair that starts some probe,
// and the probes sorted by pair.
struct FProbeTable {
    std::array<std::uint64_t, 1024> Bits{};
    std::vector<std::uint32_t> First;  // 65537 entries into Probes
    std::vector<FProbe> Probes;
    std::size_t Rows = 0;
    // A vector prefilter: the pairs in eight buckets, and per bucket the low
    // and high nibbles of each byte of its pairs (replicated for both lanes
    // of a 256-bit shuffle). A position passes when some bucket accepts all
    // four nibbles; the bit table then decides.
    alignas(32) std::uint8_t Nibbles[4][32] = {};  // first low, first high, second low, second high
};

// count disjoint stretches of exact bytes of pattern, as long as the
// pattern's exact runs allow and of those the rarest; none when the runs
// cannot give count pieces of shortest bytes or more.
std::vector<FPiece> ChoosePieces(const BytePattern& pattern, std::size_t count, std::size_t shortest);

// The table of a pass over probes of rows rows.
FProbeTable BuildTable(std::vector<FProbe> probes, std::size_t rows);

// One pass over one view; a large one is cut into slices read side by side.
FRowStarts ScanView(const FProbeTable& table, const FCodeView& view);

// The starts where two different pieces lie within limit bytes of each
// other, ascending.
std::vector<std::int64_t> PairedStarts(std::vector<std::int64_t> keys, std::size_t limit);
