// The pattern doctor: for a row whose pattern is missing from the code, the
// closest places in the code and a pattern proposed for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hooks/byte_pattern.h"
#include "tools/camrig-check/code_search.h"

inline constexpr std::size_t DoctorCandidateCount = 3;

struct FDoctorRow {
    BytePattern Pattern;
    // Where the row's relative call lies in a match (the call-site row), so a
    // proposal keeps it there.
    std::optional<std::size_t> CallElement;
};

struct FCandidate {
    std::uint64_t Rva = 0;  // where the aligned code begins
    std::size_t Distance = 0;
    std::vector<std::size_t> Differing;  // 0-based element indexes of the row's pattern
    BytePattern Proposal;                // empty when none can be made (Note says why)
    std::size_t ProposalMatches = 0;     // in the whole code; accepted only when 1
    std::string Note;
};

struct FDiagnosis {
    std::vector<FCandidate> Candidates;  // fewest differences first, at most DoctorCandidateCount
    std::size_t Limit = 0;               // a quarter of the pattern's bytes
};

// The most differences a candidate may have: a quarter of the pattern's bytes.
std::size_t DoctorLimit(const BytePattern& pattern);

// Diagnoses every row at once: the filter reads the code once for all rows.
std::vector<FDiagnosis> DiagnoseRows(std::span<const FCodeView> code, std::span<const FDoctorRow> rows);
