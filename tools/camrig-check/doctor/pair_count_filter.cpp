#include "tools/camrig-check/doctor/pair_count_filter.h"

#include <algorithm>

FPairCountFilter::FPairCountFilter(const BytePattern& pattern) : Length(pattern.size()) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        // An element above 0xFF ignores some bits: its byte is not known.
        if (pattern[i] > 0xFF || pattern[i + 1] > 0xFF) continue;
        const unsigned pair = pattern[i] | static_cast<unsigned>(pattern[i + 1]) << 8;
        Pairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
        ++ExactPairs;
    }
}

void FPairCountFilter::Find(const FEndDistances& search, const std::uint8_t* code, std::size_t size,
                            std::size_t limit, std::vector<FAlignmentEnd>& ends) const {
    if (ExactPairs <= 2 * limit) {
        search.Find(code, size, limit, ends);  // the count can rule nothing out
        return;
    }
    ends.clear();
    const std::size_t needed = ExactPairs - 2 * limit;
    const std::size_t window = Length + limit;  // the most bytes an alignment within limit spans
    std::vector<FAlignmentEnd> part;
    // [from, to): the bytes the pass must read for the passing ends so far;
    // the pass from a later start still gives an end's true distance as long
    // as it starts window bytes or more before that end.
    std::size_t from = 0, to = 0;
    const auto flush = [&] {
        if (to <= from) return;
        search.Find(code + from, to - from, limit, part);
        for (const FAlignmentEnd& e : part) ends.push_back({from + e.End, e.Distance});
    };
    // count: the pairs held by the positions p with b - window <= p and
    // p + 2 <= b, for the end b.
    std::size_t count = 0;
    for (std::size_t b = 2; b <= size; ++b) {
        count += Holds(code + b - 2);
        if (b >= window + 1) count -= Holds(code + b - window - 1);
        if (count < needed) continue;
        const std::size_t start = b > window ? b - window : 0;
        if (start > to) {
            flush();
            from = start;
        }
        to = b;
    }
    flush();
}
