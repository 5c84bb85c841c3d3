// The pattern search over one readable block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"

// One core cannot draw the whole memory bandwidth: a block with at least this
// many candidate starts is cut into slices searched side by side.
inline constexpr std::size_t RegionSearchSliceThreshold = std::size_t{8} << 20;
inline constexpr std::size_t RegionSearchSlices = 4;

// Every match that lies wholly inside [begin, begin + size), ascending and
// non-overlapping: after a match at c the next candidate is c + n, after a
// mismatch c + 1.
std::vector<const std::uint8_t*> SearchRegion(const std::uint8_t* begin, std::size_t size,
                                              const BytePattern& pattern);
