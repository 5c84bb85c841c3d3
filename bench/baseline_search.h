// The yardsticks the region search is measured against: a plain byte-by-byte
// search, the common memchr-on-one-byte-then-compare search, and a vectorised
// read of every byte (the memory's read bandwidth). Both searches keep the
// region search's rules (ascending, non-overlapping, every start tried), so
// their results double as the expected results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"

std::vector<const std::uint8_t*> ByteByByteSearch(const std::uint8_t* begin, std::size_t size,
                                                  const BytePattern& pattern);

// Anchors on the pattern's first exact byte.
std::vector<const std::uint8_t*> MemchrCompareSearch(const std::uint8_t* begin, std::size_t size,
                                                     const BytePattern& pattern);

// Sum of all bytes, read as wide as the processor allows.
std::uint64_t SumBytes(const std::uint8_t* begin, std::size_t size);
