#include "tools/camrig-check/doctor/doctor_proposal.h"

#include <algorithm>

#include "tools/camrig-check/doctor/moving_fields.h"

namespace {

// The pattern positions an alignment does not keep as they are; a code byte
// added before element i counts at i.
std::vector<std::size_t> Differing(const FAlignment& alignment) {
    std::vector<std::size_t> positions;
    std::size_t element = 0;
    for (EEditStep step : alignment.Steps) {
        if (step != EEditStep::Same) {
            if (positions.empty() || positions.back() != element) positions.push_back(element);
        }
        if (step != EEditStep::Added) ++element;
    }
    return positions;
}

bool OnlyChanged(const FAlignment& alignment) {
    return std::none_of(alignment.Steps.begin(), alignment.Steps.end(),
                        [](EEditStep s) { return s == EEditStep::Added || s == EEditStep::Dropped; });
}

// A proposal from the candidate's own bytes: wildcards where the row had them
// and where the code holds what the linker moves.
FCandidate ProposeFromCode(const FDoctorRow& row, const FCodeView& view, const FAlignment& alignment,
                           FCandidate candidate) {
    const std::uint8_t* code = view.Bytes;
    const std::vector<bool> moving = MovingFields(code + alignment.Begin, alignment.End - alignment.Begin);
    BytePattern proposal;
    std::optional<std::size_t> callAt;  // in the proposal
    std::size_t element = 0, j = alignment.Begin;
    for (EEditStep step : alignment.Steps) {
        if (step == EEditStep::Dropped) {
            ++element;
            continue;
        }
        const bool wildcard = (step != EEditStep::Added && row.Pattern[element] > 0xFF) || moving[j - alignment.Begin];
        if (row.CallElement && step != EEditStep::Added && element == *row.CallElement) callAt = proposal.size();
        proposal.push_back(wildcard ? PatternWildcard : code[j]);
        ++j;
        if (step != EEditStep::Added) ++element;
    }
    if (row.CallElement) {
        // The plug-in decodes the call a fixed number of bytes into the match:
        // the proposal starts that far ahead of the call as the code has it.
        const std::size_t want = *row.CallElement;
        if (!callAt || code[alignment.Begin + *callAt] != 0xE8) {
            candidate.Note = "no call where the row decodes one";
            return candidate;
        }
        if (*callAt > want) {
            proposal.erase(proposal.begin(), proposal.begin() + static_cast<std::ptrdiff_t>(*callAt - want));
        } else if (*callAt < want) {
            if (alignment.Begin < want - *callAt) {
                candidate.Note = "the call lies too close to the start of the code";
                return candidate;
            }
            proposal.insert(proposal.begin(), want - *callAt, PatternWildcard);
            candidate.Rva -= want - *callAt;
        }
        if (*callAt > want) candidate.Rva += *callAt - want;
    }
    candidate.Proposal = std::move(proposal);
    return candidate;
}

// The row's first instruction, as many elements as it takes (0 when the
// pattern's first bytes decode as none).
std::size_t FirstInstruction(const BytePattern& pattern) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < pattern.size() && i < 15; ++i) {
        bytes.push_back(pattern[i] > 0xFF ? 0 : static_cast<std::uint8_t>(pattern[i]));
    }
    return InstructionLength(bytes.data(), bytes.size());
}

bool StartsWith(const FCodeView& view, std::size_t at, const BytePattern& pattern, std::size_t count) {
    if (at > view.Size || view.Size - at < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!ElementMatches(pattern[i], view.Bytes[at + i])) return false;
    }
    return true;
}

// A row that is hooked where its match begins needs a match that begins
// where the function does: the fewest differences may come from a start a
// few bytes into the function (an instruction added after the first one
// costs more than changing the bytes before it). Such a place is moved to
// the nearest start with the row's first instruction intact, when one lies
// within limit bytes and within limit differences.
FAlignment AtFunctionStart(const FDoctorRow& row, const FCodeView& view, const FAlignment& alignment,
                           std::size_t limit) {
    const std::size_t first = FirstInstruction(row.Pattern);
    if (row.CallElement || first == 0 || StartsWith(view, alignment.Begin, row.Pattern, first)) return alignment;
    FAlignmentScratch scratch;
    FAlignment best, trial;
    bool found = false;
    const std::size_t from = alignment.Begin > limit ? alignment.Begin - limit : 0;
    for (std::size_t at = from; at <= alignment.Begin + limit && at < view.Size; ++at) {
        if (!StartsWith(view, at, row.Pattern, first)) continue;
        const std::size_t size = std::min<std::size_t>(view.Size - at, row.Pattern.size() + limit);
        if (!AlignPattern(row.Pattern, view.Bytes + at, size, limit, scratch, trial, true)) continue;
        if (found && trial.Distance >= best.Distance) continue;
        trial.Begin += at;
        trial.End += at;
        best = trial;
        found = true;
    }
    return found ? best : alignment;
}

}  // namespace

FCandidate Describe(const FDoctorRow& row, std::span<const FCodeView> code, const FFound& found,
                    std::size_t limit) {
    const FAlignment alignment = AtFunctionStart(row, code[found.View], found.Alignment, limit);
    FCandidate candidate;
    candidate.Rva = code[found.View].Rva + alignment.Begin;
    candidate.Distance = alignment.Distance;
    candidate.Differing = Differing(alignment);
    if (OnlyChanged(alignment)) {
        candidate.Proposal = row.Pattern;
        for (std::size_t position : candidate.Differing) candidate.Proposal[position] = PatternWildcard;
    } else {
        candidate = ProposeFromCode(row, code[found.View], alignment, std::move(candidate));
    }
    return candidate;
}

