// How common a byte pair is in x86-64 machine code, to pick the anchor of a
// pattern search. Frequencies are per 2^24 bytes of code.
#pragma once

#include <cstddef>
#include <cstdint>

struct FPairFrequency {
    std::uint16_t Pair;  // first byte in the low half
    std::uint32_t Frequency;
};

// Generated tables (pair_rank_table.cpp): every byte value, and the most common
// pairs sorted by Pair.
extern const std::uint32_t ByteFrequency[256];
extern const FPairFrequency CommonPairs[];
extern const std::size_t CommonPairCount;

// The listed frequency of a common pair; for any other pair the estimate from
// its two bytes, capped below the least common listed pair.
std::uint32_t PairFrequency(std::uint8_t first, std::uint8_t second);
