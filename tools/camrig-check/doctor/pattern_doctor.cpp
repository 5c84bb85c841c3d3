// The doctor's search is a filter and a check. With at most e differences,
// some piece of e + 1 disjoint pieces of the pattern is untouched, so it lies
// in the code exactly, at most e bytes from where it stands in the pattern.
// One pass over the code finds where the pieces of every open row lie (a
// byte-pair table picks the positions worth a look), and a bit-parallel edit
// distance over the windows around those places tells the true number of
// differences. A row whose three closest places are found with few
// differences (long pieces, few places to look at) is not searched again
// with short ones.
#include "tools/camrig-check/doctor/pattern_doctor.h"

#include <algorithm>
#include <array>
#include <thread>

#include "hooks/region_search.h"
#include "tools/camrig-check/doctor/doctor_proposal.h"
#include "tools/camrig-check/doctor/edit_alignment.h"
#include "tools/camrig-check/doctor/pair_count_filter.h"
#include "tools/camrig-check/doctor/piece_filter.h"

namespace {

bool Overlaps(const FFound& a, const FFound& b) {
    return a.View == b.View && a.Alignment.Begin < b.Alignment.End && b.Alignment.Begin < a.Alignment.End;
}

struct FEndAt {
    std::size_t Distance;
    std::uint64_t Rva;
    std::size_t End;  // in the view
};

// Every end of an alignment within limit in the windows of the hits (a
// start, give or take limit bytes), each window merged with those it
// overlaps and one bit-parallel pass run over each merged stretch.
void CollectEnds(const BytePattern& pattern, const FEndDistances& search, const FPairCountFilter& filter,
                 const FCodeView& view,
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
            filter.Find(search, stretch, length, limit, stretchEnds);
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

// The fewest-difference places of one row in one view, none overlapping a
// better one, added to chosen (which holds those of earlier views); only the
// best ends are aligned in full.
std::vector<FFound> Verify(const BytePattern& pattern, const FEndDistances& search, const FPairCountFilter& filter,
                           std::span<const FCodeView> code,
                           std::uint32_t viewIndex, const std::vector<std::int64_t>& keys, bool twoPieces,
                           std::size_t limit, std::vector<FFound> chosen, FAlignmentScratch& scratch) {
    const FCodeView& view = code[viewIndex];
    std::vector<std::int64_t> hits;
    if (twoPieces) {
        hits = PairedStarts(keys, limit);
    } else {
        hits.reserve(keys.size());
        for (std::int64_t key : keys) hits.push_back(StartOf(key));
    }
    std::vector<FEndAt> ends;
    if (hits.size() < ParallelHits) {
        CollectEnds(pattern, search, filter, view, {hits.data(), hits.size()}, limit, ends);
    } else {
        // Every candidate lies inside the window of a hit of its own part,
        // so the parts can be verified apart.
        std::array<std::vector<FEndAt>, RegionSearchSlices> parts;
        std::vector<std::thread> threads;
        const std::size_t step = hits.size() / RegionSearchSlices + 1;
        const auto part = [&](std::size_t k) {
            const std::size_t from = std::min(hits.size(), k * step);
            CollectEnds(pattern, search, filter, view, {hits.data() + from, std::min(hits.size(), from + step) - from},
                        limit, parts[k]);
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
    std::vector<FPairCountFilter> filters;
    for (const FDoctorRow& row : rows) {
        searches.emplace_back(row.Pattern);
        filters.emplace_back(row.Pattern);
    }
    // A first pass with long pieces finds close places cheaply; a row still
    // short of three then takes the pass at its limit. Passes in between
    // would seldom end a row: the second and third closest places of a
    // changed function lie far.
    for (std::size_t e = 3;; e = SIZE_MAX) {
        // This pass: every open row at min(e, its limit) differences.
        std::vector<FProbe> probes;
        std::vector<std::size_t> level(rows.size(), 0);
        std::vector<bool> twoPieces(rows.size(), false);
        std::vector<std::vector<std::uint8_t>> pieceBytes;
        pieceBytes.reserve(64);
        bool any = false;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!open[r]) continue;
            level[r] = std::min(e, diagnoses[r].Limit);
            // At a row's limit the pieces are short and common in code: one
            // more piece, so that two of them lie untouched, when that still
            // leaves pieces of three bytes.
            twoPieces[r] = level[r] == diagnoses[r].Limit;
            std::vector<FPiece> pieces;
            if (twoPieces[r]) pieces = ChoosePieces(rows[r].Pattern, level[r] + 2, 3);
            if (pieces.empty()) {
                twoPieces[r] = false;
                pieces = ChoosePieces(rows[r].Pattern, level[r] + 1, 2);
            }
            if (pieces.empty() || pieces.size() >= PieceKeys) {
                open[r] = false;  // too few exact bytes to look for this many differences
                continue;
            }
            any = true;
            for (std::uint32_t k = 0; k < pieces.size(); ++k) {
                const FPiece& piece = pieces[k];
                std::vector<std::uint8_t> bytes;
                for (std::size_t i = 0; i < piece.Length; ++i) {
                    bytes.push_back(static_cast<std::uint8_t>(rows[r].Pattern[piece.Offset + i]));
                }
                pieceBytes.push_back(std::move(bytes));
                probes.push_back({piece.Pair, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(piece.Offset),
                                  static_cast<std::uint32_t>(piece.Anchor), static_cast<std::uint32_t>(piece.Length),
                                  k, nullptr});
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
                found[r] = Verify(rows[r].Pattern, searches[r], filters[r], code, v, starts[r], twoPieces[r],
                                  level[r], std::move(found[r]), scratch);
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
