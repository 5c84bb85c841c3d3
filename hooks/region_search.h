// The pattern search over one readable block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/byte_pattern.h"

// One core cannot draw the whole memory bandwidth: a block with at least this
// many candidate starts is cut into slices searched side by side.
inline constexpr std::size_t RegionSearchSliceThreshold = std::size_t{8} << 20;
inline constexpr std::size_t RegionSearchSlices = 4;

// Every match that lies wholly inside [begin, begin + size), ascending and
// non-overlapping: after a match at c the next candidate is c + n, after a
// mismatch c + 1.
std::vector<const std::uint8_t*> SearchRegion(const std::uint8_t* begin, std::size_t size,
                                              const BytePattern& pattern);

// The same search on the calling thread alone, whatever the block's size.
std::vector<const std::uint8_t*> SearchRegionOnOneThread(const std::uint8_t* begin, std::size_t size,
                                                         const BytePattern& pattern);

// Runs task(context, i) for every slice i in 0..RegionSearchSlices-1 side by
// side: on the kept slice workers (below) when they are free, else on threads
// of its own (or here, when no thread can be had). The task must not throw.
using SliceTask = void (*)(void* context, std::size_t slice);
void RunSlices(SliceTask task, void* context);

// Slice threads kept for a run of searches (the installer's eight patterns):
// while one of these lives, a sliced search hands its slices to these threads
// instead of starting threads of its own. One search at a time uses them; a
// search that finds them busy starts its own as before. Not copyable; destroy
// it on the thread that made it, after its last search.
class FRegionSearchWorkers {
public:
    FRegionSearchWorkers();
    ~FRegionSearchWorkers();
    FRegionSearchWorkers(const FRegionSearchWorkers&) = delete;
    FRegionSearchWorkers& operator=(const FRegionSearchWorkers&) = delete;

    struct FCrew;

private:
    FCrew* Crew;
};
