#include "tools/camrig-check/doctor/segment_filter.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "tools/camrig-check/doctor/segment_lanes.h"

std::vector<FSegment> CutIntoSegments(const BytePattern& pattern, std::uint32_t row, std::size_t limit) {
    const std::size_t n = pattern.size();
    const std::size_t count = std::min((n + SegmentLongest - 1) / SegmentLongest, limit + 1);
    if (n == 0 || count == 0 || n > count * SegmentLongest) return {};
    const std::size_t shares = limit + 1 - count;
    std::vector<FSegment> segments(count);
    std::size_t exact = 0;
    for (std::uint16_t e : pattern) exact += e <= 0xFF;
    // Segment i ends where the cumulative exact elements say it should get
    // its share: the shares add up to exactly `shares`.
    std::size_t offset = 0, exactSoFar = 0, given = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = (n - offset) / (count - i);
        for (std::size_t j = offset; j < offset + length; ++j) exactSoFar += pattern[j] <= 0xFF;
        const std::size_t upTo = exact == 0 ? shares * (i + 1) / count : shares * exactSoFar / exact;
        segments[i] = {row, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                       static_cast<std::uint32_t>(upTo - given)};
        given = upTo;
        offset += length;
    }
    return segments;
}

namespace {

// The view is cut into pieces the workers take in turn, so that a worker
// slowed down by the rest of the machine holds no one up.
constexpr std::uint64_t PieceBytes = std::uint64_t{1} << 18;

std::size_t Workers(std::uint64_t pieces) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(pieces, 1, std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace

std::vector<std::vector<FStretch>> FilterView(std::span<const BytePattern> patterns,
                                              std::span<const std::size_t> limits, const FCodeView& view,
                                              bool wide) {
    std::vector<std::vector<FStretch>> stretches(patterns.size());
    std::vector<FSegment> segments;
    for (std::uint32_t r = 0; r < patterns.size(); ++r) {
        if (limits[r] == 0 || limits[r] >= patterns[r].size()) continue;
        const std::vector<FSegment> cut = CutIntoSegments(patterns[r], r, limits[r]);
        segments.insert(segments.end(), cut.begin(), cut.end());
    }
    if (segments.empty() || view.Size == 0) return stretches;
    const FSegmentLanes lanes = BuildLanes(segments, patterns);

    const std::uint64_t pieces = (view.Size + PieceBytes - 1) / PieceBytes;
    const std::size_t workers = Workers(pieces);
    std::vector<std::vector<FBlockHit>> hits(workers);
    std::atomic<std::uint64_t> next{0};
    FLanePlan plan;
    const auto scan = [&](std::size_t w) {
        for (std::uint64_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            const std::uint64_t from = piece * PieceBytes, to = std::min(view.Size, from + PieceBytes);
            ScanLanes(lanes, view.Bytes, from, to, wide, plan, hits[w]);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(scan, w);
    scan(0);
    for (std::thread& t : threads) t.join();

    // A segment ending at e (exclusive) within its share puts the whole
    // place's end within limit of e plus the elements after the segment, and
    // its start at most n + limit before that end.
    for (const std::vector<FBlockHit>& part : hits) {
        for (const FBlockHit& h : part) {
            for (std::uint32_t bits = h.Lanes; bits != 0; bits &= bits - 1) {
                const FSegment& s = lanes.Single[h.Group].Segments[static_cast<std::size_t>(__builtin_ctz(bits))];
                const std::int64_t n = static_cast<std::int64_t>(patterns[s.Row].size());
                const std::int64_t k = static_cast<std::int64_t>(limits[s.Row]);
                const std::int64_t segmentEnd = static_cast<std::int64_t>(s.Offset + s.Length);
                const std::int64_t begin = static_cast<std::int64_t>(h.Begin) + 1 - segmentEnd - 2 * k;
                const std::int64_t end = static_cast<std::int64_t>(h.End) + n - segmentEnd + k;
                stretches[s.Row].push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(0, begin)),
                                            static_cast<std::uint64_t>(std::clamp<std::int64_t>(
                                                end, 0, static_cast<std::int64_t>(view.Size)))});
            }
        }
    }
    for (std::vector<FStretch>& row : stretches) {
        std::sort(row.begin(), row.end(), [](const FStretch& a, const FStretch& b) { return a.Begin < b.Begin; });
        std::size_t kept = 0;
        for (const FStretch& s : row) {
            if (s.End <= s.Begin) continue;
            if (kept > 0 && s.Begin <= row[kept - 1].End) {
                row[kept - 1].End = std::max(row[kept - 1].End, s.End);
            } else {
                row[kept++] = s;
            }
        }
        row.resize(kept);
    }
    return stretches;
}
