// The doctor's search is a filter and a check: one pass over the code finds
// the stretches that may hold a place within a row's limit (see
// segment_filter.h), and a bit-parallel edit distance over each stretch
// tells the true number of differences.
#include "tools/camrig-check/doctor/pattern_doctor.h"

#include <algorithm>
#include <thread>

#include "hooks/multi_search.h"
#include "tools/camrig-check/doctor/doctor_proposal.h"
#include "tools/camrig-check/doctor/edit_alignment.h"
#include "tools/camrig-check/doctor/pair_count_filter.h"
#include "tools/camrig-check/doctor/segment_filter.h"

namespace {

bool Overlaps(const FFound& a, const FFound& b) {
    return a.View == b.View && a.Alignment.Begin < b.Alignment.End && b.Alignment.Begin < a.Alignment.End;
}

struct FEndAt {
    std::size_t Distance;
    std::uint64_t Rva;
    std::size_t End;  // in the view
};

// Every end of an alignment within limit in the stretches.
void CollectEnds(const BytePattern& pattern, const FEndDistances& search, const FPairCountFilter& filter,
                 const FCodeView& view, std::span<const FStretch> stretches, std::size_t limit,
                 std::vector<FEndAt>& ends) {
    std::vector<FAlignmentEnd> stretchEnds;
    FAlignmentScratch scratch;
    FAlignment alignment;
    for (const FStretch& s : stretches) {
        const std::uint8_t* stretch = view.Bytes + s.Begin;
        const std::size_t length = static_cast<std::size_t>(s.End - s.Begin);
        if (pattern.size() <= EndDistancesMaxElements) {
            filter.Find(search, stretch, length, limit, stretchEnds);
            for (const FAlignmentEnd& e : stretchEnds) {
                const std::size_t at = static_cast<std::size_t>(s.Begin) + e.End;
                ends.push_back({e.Distance, view.Rva + at, at});
            }
        } else if (AlignPattern(pattern, stretch, length, limit, scratch, alignment)) {
            // Too long for the bit-parallel pass: the best of the stretch only.
            const std::size_t at = static_cast<std::size_t>(s.Begin) + alignment.End;
            ends.push_back({alignment.Distance, view.Rva + at, at});
        }
    }
}

// Each worker of the check takes at least this many bytes of stretches.
constexpr std::uint64_t CheckShare = std::uint64_t{32} << 10;

// The fewest-difference places of one row in one view, none overlapping a
// better one, added to chosen (which holds those of earlier views); only the
// best ends are aligned in full.
std::vector<FFound> Verify(const BytePattern& pattern, const FEndDistances& search, const FPairCountFilter& filter,
                           std::span<const FCodeView> code, std::uint32_t viewIndex,
                           std::span<const FStretch> stretches, std::size_t limit, std::vector<FFound> chosen,
                           FAlignmentScratch& scratch) {
    const FCodeView& view = code[viewIndex];
    std::uint64_t bytes = 0;
    for (const FStretch& s : stretches) bytes += s.End - s.Begin;
    // Each stretch reaches back far enough for the places ending in it, so
    // parts of the list can be checked apart.
    const std::size_t parts = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(bytes / CheckShare, stretches.size()), 1, std::max(1u, std::thread::hardware_concurrency())));
    std::vector<std::vector<FEndAt>> found(parts);
    const auto part = [&](std::size_t k) {
        const std::size_t from = stretches.size() * k / parts, to = stretches.size() * (k + 1) / parts;
        CollectEnds(pattern, search, filter, view, stretches.subspan(from, to - from), limit, found[k]);
    };
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < parts; ++k) threads.emplace_back(part, k);
    part(0);
    for (std::thread& t : threads) t.join();
    std::vector<FEndAt> ends;
    for (const std::vector<FEndAt>& f : found) ends.insert(ends.end(), f.begin(), f.end());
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

}  // namespace

std::size_t DoctorLimit(const BytePattern& pattern) { return pattern.size() / 4; }

std::vector<FDiagnosis> DiagnoseRows(std::span<const FCodeView> code, std::span<const FDoctorRow> rows) {
    std::vector<FDiagnosis> diagnoses(rows.size());
    std::vector<BytePattern> patterns;
    std::vector<std::size_t> limits;
    std::vector<FEndDistances> searches;
    std::vector<FPairCountFilter> filters;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        diagnoses[r].Limit = DoctorLimit(rows[r].Pattern);
        patterns.push_back(rows[r].Pattern);
        limits.push_back(diagnoses[r].Limit);
        searches.emplace_back(rows[r].Pattern);
        filters.emplace_back(rows[r].Pattern);
    }
    FAlignmentScratch scratch;
    std::vector<std::vector<FFound>> closest(rows.size());
    std::vector<std::vector<std::vector<FStretch>>> stretches;  // per view, per row
    for (std::uint32_t v = 0; v < code.size(); ++v) {
        stretches.push_back(FilterView(patterns, limits, code[v]));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (stretches[v][r].empty()) continue;
            closest[r] = Verify(rows[r].Pattern, searches[r], filters[r], code, v, stretches[v][r], limits[r],
                                std::move(closest[r]), scratch);
        }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (const FFound& f : closest[r]) {
            diagnoses[r].Candidates.push_back(Describe(rows[r], code, f, diagnoses[r].Limit));
        }
        // Moved to a function's start, a place may count more differences.
        std::stable_sort(diagnoses[r].Candidates.begin(), diagnoses[r].Candidates.end(),
                         [](const FCandidate& a, const FCandidate& b) { return a.Distance < b.Distance; });
    }
    // A proposal whose every match lies within the row's limit matches only
    // inside the row's stretches, and is counted there; the others in one
    // pass over the whole code.
    std::vector<BytePattern> elsewhere;
    std::vector<FCandidate*> counted;  // those of elsewhere, in its order
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (FCandidate& c : diagnoses[r].Candidates) {
            if (c.Proposal.empty()) continue;
            if (WorstDistance(rows[r].Pattern, c.Proposal) > limits[r]) {
                elsewhere.push_back(c.Proposal);
                counted.push_back(&c);
                continue;
            }
            const FMultiSearch search = CompileMultiSearch({c.Proposal});
            for (std::size_t v = 0; v < code.size(); ++v) {
                for (const FStretch& s : stretches[v][r]) {
                    c.ProposalMatches += SearchRegionMultiOnOneThread(search, code[v].Bytes + s.Begin, s.End - s.Begin)[0].size();
                }
            }
        }
    }
    if (elsewhere.empty()) return diagnoses;
    const std::vector<std::vector<std::uint64_t>> matches = FindAllInCode(code, elsewhere);
    for (std::size_t i = 0; i < counted.size(); ++i) counted[i]->ProposalMatches = matches[i].size();
    return diagnoses;
}
