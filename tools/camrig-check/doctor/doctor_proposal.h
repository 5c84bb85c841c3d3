// The doctor's proposals: what a place found for a missing row says, and the
// pattern it suggests for the new build.
#pragma once

#include <cstdint>
#include <span>

#include "tools/camrig-check/code_search.h"
#include "tools/camrig-check/doctor/edit_alignment.h"
#include "tools/camrig-check/doctor/pattern_doctor.h"

// A place found: the alignment of the row's pattern in one view of the code.
struct FFound {
    std::uint32_t View;
    FAlignment Alignment;
};

// The candidate a place makes: its RVA, differences and proposal (its
// matches not yet counted). limit bounds the move of a place to its
// function's start.
FCandidate Describe(const FDoctorRow& row, std::span<const FCodeView> code, const FFound& found, std::size_t limit);
