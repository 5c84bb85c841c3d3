// The doctor's search is a filter and a check. With at most e differences,
// some piece of e + 1 disjoint pieces of the pattern is untouched, so it lies
// in the code exactly, at most e bytes from where it stands in the pattern.
// One pass over the code finds where the pieces of every open row lie (a
// byte-pair table picks the positions worth a look), and a bit-parallel edit
// distance over the windows around those places tells the true number of
// differences. A row whose three closest places are found with few
// differences (long pieces, few places to look at) is not searched again
// with short ones.
#include "tools/camrig-check/pattern_doctor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "hooks/pair_rank.h"
#include "hooks/region_search.h"
#include "tools/camrig-check/edit_alignment.h"
#include "tools/camrig-check/moving_fields.h"

namespace {

struct FPiece {
    std::size_t Offset = 0, Length = 0;
    std::size_t Anchor = 0;  // of the piece's rarest byte pair, from the piece's start
    std::uint16_t Pair = 0;  // first byte in the low half
    std::uint32_t Frequency = 0;
};

struct FProbe {
    std::uint16_t Pair;
    std::uint32_t Row;
    std::uint32_t Offset, Anchor, Length;
    const std::uint8_t* Bytes;  // the piece's bytes
};

// Where pieces of each row lay, as the pattern starts that place them
// there: per row, in the order of the code bytes that matched. A start is at
// most the pattern's length below any start found before it.
using FRowStarts = std::vector<std::vector<std::int64_t>>;

struct FFound {
    std::uint32_t View;
    FAlignment Alignment;
};

// The pieces of pattern for up to e differences: e + 1 disjoint stretches
// of exact bytes, as long as the pattern's exact runs allow and of those the
// rarest; none when the runs cannot give e + 1 pieces of two bytes or more.
std::vector<FPiece> ChoosePieces(const BytePattern& pattern, std::size_t e) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // offset, length
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] > 0xFF) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < pattern.size() && pattern[j] <= 0xFF) ++j;
        runs.emplace_back(i, j - i);
        i = j;
    }
    std::size_t longest = 0;
    for (const auto& run : runs) longest = std::max(longest, run.second);
    for (std::size_t length = longest; length >= 2; --length) {
        std::vector<FPiece> slots;
        for (const auto& [offset, runLength] : runs) {
            for (std::size_t k = 0; k + length <= runLength; k += length) {
                FPiece piece;
                piece.Offset = offset + k;
                piece.Length = length;
                piece.Frequency = UINT32_MAX;
                for (std::size_t a = 0; a + 1 < length; ++a) {
                    const auto first = static_cast<std::uint8_t>(pattern[piece.Offset + a]);
                    const auto second = static_cast<std::uint8_t>(pattern[piece.Offset + a + 1]);
                    const std::uint32_t frequency = PairFrequency(first, second);
                    if (frequency < piece.Frequency) {
                        piece.Frequency = frequency;
                        piece.Anchor = a;
                        piece.Pair = static_cast<std::uint16_t>(first | second << 8);
                    }
                }
                slots.push_back(piece);
            }
        }
        if (slots.size() < e + 1) continue;
        std::stable_sort(slots.begin(), slots.end(),
                         [](const FPiece& a, const FPiece& b) { return a.Frequency < b.Frequency; });
        slots.resize(e + 1);
        return slots;
    }
    return {};
}

// The byte-pair table of one pass: a bit per pair that starts some probe,
// and the probes sorted by pair.
struct FProbeTable {
    std::array<std::uint64_t, 1024> Bits{};
    std::vector<std::uint32_t> First;  // 65537 entries into Probes
    std::vector<FProbe> Probes;
    std::size_t Rows = 0;
};

FProbeTable BuildTable(std::vector<FProbe> probes, std::size_t rows) {
    FProbeTable table;
    table.Rows = rows;
    std::stable_sort(probes.begin(), probes.end(), [](const FProbe& a, const FProbe& b) { return a.Pair < b.Pair; });
    table.Probes = std::move(probes);
    table.First.assign(65537, 0);
    for (const FProbe& p : table.Probes) {
        table.Bits[p.Pair >> 6] |= std::uint64_t{1} << (p.Pair & 63);
        ++table.First[p.Pair + 1u];
    }
    for (std::size_t i = 1; i < table.First.size(); ++i) table.First[i] += table.First[i - 1];
    return table;
}

// Every probe hit whose anchor pair starts in [from, to) of one view.
void ScanSlice(const FProbeTable& table, const FCodeView& view, std::uint64_t from, std::uint64_t to,
               FRowStarts& starts) {
    starts.resize(table.Rows);
    const std::uint8_t* bytes = view.Bytes;
    const std::uint64_t size = view.Size;
    to = std::min(to, size - 1);  // a pair needs its second byte
    for (std::uint64_t p = from; p < to; ++p) {
        const std::uint16_t pair = static_cast<std::uint16_t>(bytes[p] | bytes[p + 1] << 8);
        if (((table.Bits[pair >> 6] >> (pair & 63)) & 1) == 0) continue;
        for (std::uint32_t k = table.First[pair]; k < table.First[pair + 1u]; ++k) {
            const FProbe& probe = table.Probes[k];
            if (p < probe.Anchor) continue;
            const std::uint64_t at = p - probe.Anchor;
            if (probe.Length > size - at) continue;
            if (std::memcmp(bytes + at, probe.Bytes, probe.Length) != 0) continue;
            starts[probe.Row].push_back(static_cast<std::int64_t>(at) - static_cast<std::int64_t>(probe.Offset));
        }
    }
}

// One pass over one view; a large one is cut into slices read side by side.
FRowStarts ScanView(const FProbeTable& table, const FCodeView& view) {
    FRowStarts starts(table.Rows);
    if (view.Size < 2) return starts;
    if (view.Size < RegionSearchSliceThreshold) {
        ScanSlice(table, view, 0, view.Size, starts);
        return starts;
    }
    std::array<FRowStarts, RegionSearchSlices> slices;
    std::vector<std::thread> threads;
    const std::uint64_t step = view.Size / RegionSearchSlices + 1;
    for (std::size_t s = 1; s < RegionSearchSlices; ++s) {
        threads.emplace_back([&, s] { ScanSlice(table, view, s * step, (s + 1) * step, slices[s]); });
    }
    ScanSlice(table, view, 0, step, slices[0]);
    for (std::thread& t : threads) t.join();
    for (std::size_t r = 0; r < table.Rows; ++r) {
        for (const FRowStarts& slice : slices) starts[r].insert(starts[r].end(), slice[r].begin(), slice[r].end());
    }
    return starts;
}

bool Overlaps(const FFound& a, const FFound& b) {
    return a.View == b.View && a.Alignment.Begin < b.Alignment.End && b.Alignment.Begin < a.Alignment.End;
}

struct FEndAt {
    std::size_t Distance;
    std::uint64_t Rva;
    std::size_t End;  // in the view
};

// The fewest-difference places of one row in one view, none overlapping a
// better one, added to chosen (which holds those of earlier views). Each
// hit's window (its start, give or take limit bytes) is merged with the
// windows it overlaps, and one bit-parallel pass over each merged stretch
// gives every end of an alignment within limit; only the best ends are
// aligned in full.
void CollectEnds(const BytePattern& pattern, const FEndDistances& search, const FCodeView& view,
                 std::span<const std::int64_t> hits, std::size_t limit, std::vector<FEndAt>& ends) {
    const std::int64_t size = static_cast<std::int64_t>(view.Size);
    const std::int64_t n = static_cast<std::int64_t>(pattern.size()), l = static_cast<std::int64_t>(limit);
    std::vector<FAlignmentEnd> stretchEnds;
    FAlignmentScratch scratch;
    FAlignment alignment;
    // A window reaches n + 2 limit bytes and a start lies at most n below
    // those before it, so the windows of the starts in their order make
    // stretches without gaps, each grown at either end as its starts come.
    for (std::size_t i = 0; i < hits.size();) {
        std::int64_t begin = std::max<std::int64_t>(0, hits[i] - l);
        std::int64_t end = std::min<std::int64_t>(size, hits[i] + n + l);
        for (++i; i < hits.size() && hits[i] - l <= end; ++i) {
            begin = std::max<std::int64_t>(0, std::min(begin, hits[i] - l));
            end = std::min<std::int64_t>(size, std::max(end, hits[i] + n + l));
        }
        if (end <= begin) continue;
        const std::uint8_t* stretch = view.Bytes + begin;
        const std::size_t length = static_cast<std::size_t>(end - begin);
        if (pattern.size() <= EndDistancesMaxElements) {
            search.Find(stretch, length, limit, stretchEnds);
            for (const FAlignmentEnd& e : stretchEnds) {
                const std::size_t at = static_cast<std::size_t>(begin) + e.End;
                ends.push_back({e.Distance, view.Rva + at, at});
            }
        } else if (AlignPattern(pattern, stretch, length, limit, scratch, alignment)) {
            // Too long for the bit-parallel pass: the best of the stretch only.
            const std::size_t at = static_cast<std::size_t>(begin) + alignment.End;
            ends.push_back({alignment.Distance, view.Rva + at, at});
        }
    }
}

// A stretch of hits below this is verified on the calling thread alone.
constexpr std::size_t ParallelHits = 4096;

std::vector<FFound> Verify(const BytePattern& pattern, const FEndDistances& search, std::span<const FCodeView> code,
                           std::uint32_t viewIndex, std::span<const std::int64_t> hits, std::size_t limit,
                           std::vector<FFound> chosen, FAlignmentScratch& scratch) {
    const FCodeView& view = code[viewIndex];
    std::vector<FEndAt> ends;
    if (hits.size() < ParallelHits) {
        CollectEnds(pattern, search, view, hits, limit, ends);
    } else {
        // Every candidate lies inside the window of a hit of its own part,
        // so the parts can be verified apart.
        std::array<std::vector<FEndAt>, RegionSearchSlices> parts;
        std::vector<std::thread> threads;
        const std::size_t step = hits.size() / RegionSearchSlices + 1;
        const auto part = [&](std::size_t k) {
            const std::size_t from = std::min(hits.size(), k * step);
            CollectEnds(pattern, search, view, hits.subspan(from, std::min(hits.size(), from + step) - from), limit,
                        parts[k]);
        };
        for (std::size_t k = 1; k < RegionSearchSlices; ++k) threads.emplace_back(part, k);
        part(0);
        for (std::thread& t : threads) t.join();
        for (const auto& p : parts) ends.insert(ends.end(), p.begin(), p.end());
    }
    FAlignment alignment;
    std::sort(ends.begin(), ends.end(), [](const FEndAt& a, const FEndAt& b) {
        return a.Distance != b.Distance ? a.Distance < b.Distance : a.Rva < b.Rva;
    });
    for (const FEndAt& e : ends) {
        if (chosen.size() == DoctorCandidateCount) {
            // A later view cannot do better than a full list of these.
            if (e.Distance >= chosen.back().Alignment.Distance) break;
        }
        // An alignment ending here spans at least n - limit bytes, so it
        // surely overlaps a chosen place that it ends inside or just after.
        const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const FFound& c) {
            return c.View == viewIndex && e.End > c.Alignment.Begin &&
                   e.End < c.Alignment.End + pattern.size() - limit;
        });
        if (overlaps) continue;
        const std::size_t begin = e.End > pattern.size() + limit ? e.End - pattern.size() - limit : 0;
        if (!AlignPattern(pattern, view.Bytes + begin, e.End - begin, limit, scratch, alignment)) continue;
        alignment.Begin += begin;
        alignment.End += begin;
        FFound f{viewIndex, alignment};
        if (std::any_of(chosen.begin(), chosen.end(), [&](const FFound& c) { return Overlaps(c, f); })) continue;
        chosen.push_back(std::move(f));
        std::sort(chosen.begin(), chosen.end(), [&](const FFound& a, const FFound& b) {
            if (a.Alignment.Distance != b.Alignment.Distance) return a.Alignment.Distance < b.Alignment.Distance;
            return code[a.View].Rva + a.Alignment.Begin < code[b.View].Rva + b.Alignment.Begin;
        });
        if (chosen.size() > DoctorCandidateCount) chosen.pop_back();
    }
    return chosen;
}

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
    if (!candidate.Proposal.empty()) candidate.ProposalMatches = FindInCode(code, candidate.Proposal).size();
    return candidate;
}

}  // namespace

std::size_t DoctorLimit(const BytePattern& pattern) { return pattern.size() / 4; }

std::vector<FDiagnosis> DiagnoseRows(std::span<const FCodeView> code, std::span<const FDoctorRow> rows) {
    std::vector<FDiagnosis> diagnoses(rows.size());
    std::vector<std::vector<FFound>> closest(rows.size());
    std::vector<bool> open(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        diagnoses[r].Limit = DoctorLimit(rows[r].Pattern);
        open[r] = diagnoses[r].Limit > 0;
    }
    FAlignmentScratch scratch;
    std::vector<FEndDistances> searches;
    for (const FDoctorRow& row : rows) searches.emplace_back(row.Pattern);
    // A first pass with long pieces finds close places cheaply; a row still
    // short of three then takes the pass at its limit. Passes in between
    // would seldom end a row: the second and third closest places of a
    // changed function lie far.
    for (std::size_t e = 3;; e = SIZE_MAX) {
        // This pass: every open row at min(e, its limit) differences.
        std::vector<FProbe> probes;
        std::vector<std::size_t> level(rows.size(), 0);
        std::vector<std::vector<std::uint8_t>> pieceBytes;
        pieceBytes.reserve(64);
        bool any = false;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!open[r]) continue;
            level[r] = std::min(e, diagnoses[r].Limit);
            const std::vector<FPiece> pieces = ChoosePieces(rows[r].Pattern, level[r]);
            if (pieces.empty()) {
                open[r] = false;  // too few exact bytes to look for this many differences
                continue;
            }
            any = true;
            for (const FPiece& piece : pieces) {
                std::vector<std::uint8_t> bytes;
                for (std::size_t i = 0; i < piece.Length; ++i) {
                    bytes.push_back(static_cast<std::uint8_t>(rows[r].Pattern[piece.Offset + i]));
                }
                pieceBytes.push_back(std::move(bytes));
                probes.push_back({piece.Pair, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(piece.Offset),
                                  static_cast<std::uint32_t>(piece.Anchor), static_cast<std::uint32_t>(piece.Length),
                                  nullptr});
            }
        }
        if (!any) break;
        for (std::size_t i = 0; i < probes.size(); ++i) probes[i].Bytes = pieceBytes[i].data();

        const FProbeTable table = BuildTable(std::move(probes), rows.size());
        std::vector<std::vector<FFound>> found(rows.size());
        for (std::uint32_t v = 0; v < code.size(); ++v) {
            const FRowStarts starts = ScanView(table, code[v]);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (starts[r].empty()) continue;
                found[r] = Verify(rows[r].Pattern, searches[r], code, v, starts[r], level[r], std::move(found[r]),
                                  scratch);
            }
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!open[r]) continue;
            closest[r] = std::move(found[r]);
            diagnoses[r].Searched = level[r];
            // Every place with up to level[r] differences is among those found.
            if (closest[r].size() == DoctorCandidateCount || level[r] == diagnoses[r].Limit) open[r] = false;
        }
        if (std::none_of(open.begin(), open.end(), [](bool o) { return o; })) break;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (const FFound& f : closest[r]) {
            diagnoses[r].Candidates.push_back(Describe(rows[r], code, f, diagnoses[r].Limit));
        }
        // Moved to a function's start, a place may count more differences.
        std::stable_sort(diagnoses[r].Candidates.begin(), diagnoses[r].Candidates.end(),
                         [](const FCandidate& a, const FCandidate& b) { return a.Distance < b.Distance; });
    }
    return diagnoses;
}
