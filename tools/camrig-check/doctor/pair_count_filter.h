// A count filter in front of the bit-parallel pass: an alignment of the
// pattern with at most k edits keeps all but 2k of the pattern's byte pairs
// made of two exact elements (each edit touches at most two of them), and
// those that stay lie, each at its own code position, inside the at most
// n + k code bytes the alignment spans. So an end whose n + k bytes before it
// hold fewer of the pattern's pairs than that ends no alignment within k,
// and the pass only runs over the bytes before ends that pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"
#include "tools/camrig-check/doctor/edit_alignment.h"

class FPairCountFilter {
public:
    explicit FPairCountFilter(const BytePattern& pattern);

    // The same ends as search.Find(code, size, limit, ends), the pass run
    // only where the count allows an alignment within limit.
    void Find(const FEndDistances& search, const std::uint8_t* code, std::size_t size, std::size_t limit,
              std::vector<FAlignmentEnd>& ends) const;

private:
    bool Holds(const std::uint8_t* at) const {
        const unsigned pair = at[0] | static_cast<unsigned>(at[1]) << 8;
        return (Pairs[pair >> 6] >> (pair & 63)) & 1;
    }
    std::size_t Length = 0;
    std::size_t ExactPairs = 0;  // pattern positions starting a pair of two exact elements
    std::array<std::uint64_t, 1024> Pairs{};  // a bit per byte pair those positions hold
};
