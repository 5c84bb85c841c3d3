// The pattern search over one readable block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"

// Every match that lies wholly inside [begin, begin + size), ascending and
// non-overlapping: after a match at c the next candidate is c + n, after a
// mismatch c + 1.
std::vector<const std::uint8_t*> SearchRegion(const std::uint8_t* begin, std::size_t size,
                                              const BytePattern& pattern);
