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

// Read kernels, the bandwidth yardsticks: each reads every byte of the block
// once and folds it into a value the compiler cannot drop. Which one draws
// the most from the memory differs between machines, so the yardstick is the
// fastest of them on the spot.
using ReadKernelFn = std::uint64_t (*)(const std::uint8_t* begin, std::size_t size);
struct FReadKernel {
    const char* Name;
    ReadKernelFn Read;
};
// SumBytes; an OR of four vectors a step; the same asking for each line 1 KiB
// ahead; the same 4 KiB ahead.
extern const FReadKernel ReadKernels[4];

// One read of the block on `threads` threads (the block cut into that many
// slices, as the sliced searches cut it), in seconds, by the kernel given.
double TimedRead(ReadKernelFn read, const std::uint8_t* begin, std::size_t size, std::size_t threads);

// The fastest of every kernel's read of the block, in seconds.
double BestReadSeconds(const std::uint8_t* begin, std::size_t size, std::size_t threads);

// Reads the block once with every kernel, adding each one's seconds to its
// own entry of totals. Over many iterations the yardstick is the lowest
// total: the best kernel, not the luckiest single read.
void ReadWithEveryKernel(const std::uint8_t* begin, std::size_t size, std::size_t threads, double (&totals)[4]);
