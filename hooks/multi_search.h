// Several byte patterns searched in one pass over a block of memory, each with
// the rules of SearchRegion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"

// Each row is looked for by an anchor: this many consecutive elements of its
// pattern (a pair), the least common in code. Only where some row's anchor
// sits is that row's whole pattern compared.
inline constexpr std::size_t MultiSearchWindow = 2;
// Rows share eight buckets (row i is in bucket i % 8): the vector filter says
// which buckets' anchors sit at a position.
inline constexpr std::size_t MultiSearchBuckets = 8;

struct FMultiSearchRow {
    std::vector<std::uint8_t> Value;  // the bits that must match
    std::vector<std::uint8_t> Care;   // which bits of each byte must match
    std::size_t Anchor = 0;           // first pattern element of the anchor window
};

struct FMultiSearch {
    std::vector<FMultiSearchRow> Rows;
    // Per anchor position and nibble value, the buckets with a row whose anchor
    // accepts a byte with that low (or high) nibble there. A byte fits a row
    // exactly when both of its nibbles do, so a bucket of one row sees no
    // false anchors.
    std::uint8_t Low[MultiSearchWindow][16] = {};
    std::uint8_t High[MultiSearchWindow][16] = {};
    // The filter as a loop over table lookups even where AVX2 would serve
    // (the machines without it take that loop; tests compare the two).
    bool Portable = false;
};

FMultiSearch CompileMultiSearch(const std::vector<BytePattern>& patterns);

// Per row, in the order compiled: what SearchRegion finds for its pattern in
// the block (every match wholly inside, ascending, the next candidate after a
// match at c being c + n). Large blocks are cut into slices searched side by
// side, as SearchRegion does (with its kept slice workers if there are any).
using FRowMatches = std::vector<std::vector<const std::uint8_t*>>;
FRowMatches SearchRegionMulti(const FMultiSearch& search, const std::uint8_t* begin, std::size_t size);

// The same on the calling thread alone, whatever the block's size.
FRowMatches SearchRegionMultiOnOneThread(const FMultiSearch& search, const std::uint8_t* begin, std::size_t size);
