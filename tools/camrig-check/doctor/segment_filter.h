// The doctor's filter. A place within k differences of a pattern cut into g
// segments has some segment i within t_i differences wherever
// t_0 + ... + t_{g-1} = k - g + 1 (else the segments alone would need
// k + 1). Each row is cut into segments of at most 16 elements, and the edit
// distance of every segment of every row is run side by side over the code,
// a segment to a 16-bit lane, so the pass costs the same whatever the code
// holds. Where a segment ends within its share, the stretch around it goes on
// to the row's full check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hooks/byte_pattern.h"
#include "platform/compiler.h"
#include "tools/camrig-check/code_search.h"

// Elements [Offset, Offset + Length) of a row's pattern, allowed Budget
// differences.
struct FSegment {
    std::uint32_t Row = 0;
    std::uint32_t Offset = 0, Length = 0;
    std::uint32_t Budget = 0;
};

inline constexpr std::size_t SegmentLongest = 16;

// The segments of a pattern searched with at most limit differences (limit
// below the pattern's length): as few as can be, of nearly equal length, the
// shares following the exact elements each holds (a wildcard costs nothing,
// so a segment rich in them gets less).
std::vector<FSegment> CutIntoSegments(const BytePattern& pattern, std::uint32_t row, std::size_t limit);

// Bytes [Begin, End) of a view.
struct FStretch {
    std::uint64_t Begin = 0, End = 0;
};

// Per row, the stretches of the view that hold every place within the row's
// limit, ascending and apart, each reaching far enough back for a full check
// of the places that end inside it. A row with limit 0 gets none. The pass
// uses AVX2 where the processor has it (wide: false takes the plain path).
std::vector<std::vector<FStretch>> FilterView(std::span<const BytePattern> patterns,
                                              std::span<const std::size_t> limits, const FCodeView& view,
                                              bool wide = camrig::CpuHasAvx2());
