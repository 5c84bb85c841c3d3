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
// good ones, the one ending first.
bool AlignPattern(const BytePattern& pattern, const std::uint8_t* code, std::size_t size, std::size_t limit,
                  FAlignmentScratch& scratch, FAlignment& result);

bool ElementMatches(std::uint16_t element, std::uint8_t byte);
