// The closest place for a byte pattern in a stretch of code: an edit
// distance where a changed, an added and a dropped byte each count one and a
// wildcard matches any byte, with the whole pattern aligned against any part
// of the stretch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"

// One step of an alignment, from the pattern's first element on.
enum class EEditStep : std::uint8_t {
    Same,     // the byte matches the element
    Changed,  // the byte differs from the element
    Added,    // a code byte with no element (the new build has an extra byte)
    Dropped,  // an element with no code byte (the new build lost a byte)
};

struct FAlignment {
    std::size_t Distance = 0;
    std::size_t Begin = 0, End = 0;  // the code bytes aligned, as offsets into the stretch
    std::vector<EEditStep> Steps;
};

// Reused between alignments so the search of many candidates allocates once.
struct FAlignmentScratch {
    std::vector<std::uint16_t> Cells;
};

// The best alignment of the whole pattern against part of code[0, size) with
// at most limit edits; false when every alignment needs more. Among equally
// good ones, the one ending first. Anchored, the alignment begins at code[0]
// (code bytes before its first element count as added).
bool AlignPattern(const BytePattern& pattern, const std::uint8_t* code, std::size_t size, std::size_t limit,
                  FAlignmentScratch& scratch, FAlignment& result, bool anchored = false);

bool ElementMatches(std::uint16_t element, std::uint8_t byte);

// Calls f(byte) for every byte element matches: its value with each choice
// of the bits it ignores.
template <typename F>
void ForEachMatchingByte(std::uint16_t element, F f) {
    const auto ignored = static_cast<unsigned>(element >> 8);
    const unsigned fixed = static_cast<std::uint8_t>(element) & ~ignored & 0xFFu;
    for (unsigned open = ignored;; open = (open - 1) & ignored) {
        f(static_cast<std::uint8_t>(fixed | open));
        if (open == 0) break;
    }
}

// At most how many differences code matching `other` can have from
// `pattern`: the whole of each aligned with the whole of the other, where an
// element of other that fixes no byte counts as differing from an exact
// element of pattern (the code may hold anything there).
std::size_t WorstDistance(const BytePattern& pattern, const BytePattern& other);

// The longest pattern EndDistances takes.
inline constexpr std::size_t EndDistancesMaxElements = 128;

struct FAlignmentEnd {
    std::size_t End;  // offset just past the last code byte aligned
    std::size_t Distance;
};

// Where alignments of one pattern end, by a bit-parallel pass over the code
// (two words of 64 elements per byte), for patterns of up to
// EndDistancesMaxElements elements; a longer one gives no end.
class FEndDistances {
public:
    explicit FEndDistances(const BytePattern& pattern);

    // For every end offset in code[0, size] at which some alignment of the
    // whole pattern ends with at most limit edits, that end and the least
    // distance of one ending there, ascending by end.
    void Find(const std::uint8_t* code, std::size_t size, std::size_t limit, std::vector<FAlignmentEnd>& ends) const;

private:
    struct FBits {
        std::uint64_t Low = 0, High = 0;
    };
    std::size_t Length;
    FBits Equal[256];  // per byte value, the elements it matches
};
