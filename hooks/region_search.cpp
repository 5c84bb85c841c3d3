// The search reads whatever memory it is given, globals of the host and the
// padding around them included, so its reads are kept out of the sanitizers'
// bookkeeping. It finds candidates by a vector scan for one fixed byte pair of
// the pattern (the rarest in machine code) and verifies only those.
#include "hooks/region_search.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "hooks/pair_rank.h"

#include "platform/compiler.h"

#define CAMRIG_RAW_READ CAMRIG_NO_SANITIZE_MEMORY

namespace {

// The AVX2 loop asks for both of its lines this far ahead. One core alone
// cannot keep enough misses in flight to draw the memory's bandwidth with the
// hardware prefetcher only (the loop has about twice the instructions per line
// of a plain read, so fewer of its loads fit in the out-of-order window); with
// both lines requested it reads at 0.92-0.98 of one thread's bandwidth instead
// of 0.84-0.90. One prefetch a step, for a single line, is slower than none.
constexpr std::size_t PrefetchAhead = 1024;

struct FSearch {
    const std::uint8_t* Begin;
    std::size_t Length;  // pattern elements
    const std::uint8_t* Value;
    const std::uint8_t* Care;  // bits that must equal Value
    std::size_t Next;          // lowest start allowed, past the last match
    std::vector<const std::uint8_t*>* Matches;
};

CAMRIG_RAW_READ inline bool Verify(const FSearch& s, std::size_t start) {
    const std::uint8_t* at = s.Begin + start;
    for (std::size_t k = 0; k < s.Length; ++k) {
        if ((at[k] ^ s.Value[k]) & s.Care[k]) {
            return false;
        }
    }
    return true;
}

inline void TryCandidate(FSearch& s, std::size_t start) {
    if (start >= s.Next && Verify(s, start)) {
        s.Matches->push_back(s.Begin + start);
        s.Next = start + s.Length;
    }
}

// Anchor positions p in [first, last] whose byte (and next byte, for a pair)
// equals the anchor; each hit is the candidate p - offset. The caller keeps
// last + 1 (+1 for a pair) within the block, so every load stays inside.
template <bool Pair>
CAMRIG_RAW_READ void ScanTail(FSearch& s, std::size_t p, std::size_t last, std::size_t offset, std::uint8_t b0,
                              std::uint8_t b1) {
    for (; p <= last; ++p) {
        if (s.Begin[p] == b0 && (!Pair || s.Begin[p + 1] == b1)) {
            TryCandidate(s, p - offset);
        }
    }
}

inline void TryMask(FSearch& s, std::size_t p, std::size_t offset, std::uint32_t mask) {
    while (mask) {
        TryCandidate(s, p + static_cast<std::size_t>(std::countr_zero(mask)) - offset);
        mask &= mask - 1;
    }
}

template <bool Pair>
CAMRIG_RAW_READ void ScanSse2(FSearch& s, std::size_t first, std::size_t last, std::size_t offset, std::uint8_t b0,
                              std::uint8_t b1) {
    const __m128i v0 = _mm_set1_epi8(static_cast<char>(b0));
    const __m128i v1 = _mm_set1_epi8(static_cast<char>(b1));
    auto block = [&](std::size_t p) {
        const auto* at = reinterpret_cast<const __m128i*>(s.Begin + p);
        __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(at), v0);
        if constexpr (Pair) {
            eq = _mm_and_si128(eq, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.Begin + p + 1)), v1));
        }
        return static_cast<std::uint32_t>(_mm_movemask_epi8(eq));
    };
    std::size_t p = first;
    for (; p + 32 <= last + 1; p += 32) {
        const std::uint32_t lo = block(p);
        const std::uint32_t hi = block(p + 16);
        if (lo | hi) [[unlikely]] {
            TryMask(s, p, offset, lo | (hi << 16));
        }
    }
    ScanTail<Pair>(s, p, last, offset, b0, b1);
}

template <bool Pair>
CAMRIG_TARGET_AVX2 CAMRIG_RAW_READ void ScanAvx2(FSearch& s, std::size_t first, std::size_t last,
                                                 std::size_t offset, std::uint8_t b0, std::uint8_t b1) {
    const __m256i v0 = _mm256_set1_epi8(static_cast<char>(b0));
    const __m256i v1 = _mm256_set1_epi8(static_cast<char>(b1));
    // A local copy: the match list's stores could alias s, which would have
    // the loop reload the base every step.
    const std::uint8_t* const begin = s.Begin;
    auto block = [&](std::size_t p) CAMRIG_TARGET_AVX2 CAMRIG_RAW_READ {
        const auto* at = reinterpret_cast<const __m256i*>(begin + p);
        __m256i eq = _mm256_cmpeq_epi8(_mm256_loadu_si256(at), v0);
        if constexpr (Pair) {
            eq = _mm256_and_si256(
                eq, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + p + 1)), v1));
        }
        return eq;
    };
    // The main loads start on a cache line, so a step reads exactly two lines.
    std::size_t p = first;
    const std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(s.Begin + p) % 64) % 64;
    if (head != 0) {
        const std::size_t headLast = std::min(last, p + head - 1);
        ScanTail<Pair>(s, p, headLast, offset, b0, b1);
        p = headLast + 1;
    }
    // Four vectors a step: the loop's own overhead stays well under the time
    // the memory takes to deliver two cache lines.
    for (; p + 128 <= last + 1; p += 128) {
        // A prefetch never faults, so it may reach past the block.
        _mm_prefetch(reinterpret_cast<const char*>(begin + p + PrefetchAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(begin + p + PrefetchAhead + 64), _MM_HINT_T0);
        const __m256i e0 = block(p);
        const __m256i e1 = block(p + 32);
        const __m256i e2 = block(p + 64);
        const __m256i e3 = block(p + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            TryMask(s, p, offset, static_cast<std::uint32_t>(_mm256_movemask_epi8(e0)));
            TryMask(s, p + 32, offset, static_cast<std::uint32_t>(_mm256_movemask_epi8(e1)));
            TryMask(s, p + 64, offset, static_cast<std::uint32_t>(_mm256_movemask_epi8(e2)));
            TryMask(s, p + 96, offset, static_cast<std::uint32_t>(_mm256_movemask_epi8(e3)));
        }
    }
    _mm256_zeroupper();
    ScanSse2<Pair>(s, p, last, offset, b0, b1);
}

template <bool Pair>
void Scan(FSearch& s, std::size_t first, std::size_t last, std::size_t offset, std::uint8_t b0, std::uint8_t b1) {
    if (camrig::CpuHasAvx2()) {
        ScanAvx2<Pair>(s, first, last, offset, b0, b1);
    } else {
        ScanSse2<Pair>(s, first, last, offset, b0, b1);
    }
}

// The fixed pair (or, lacking one, the fixed byte) least common in code.
struct FAnchor {
    std::size_t Offset = 0;
    int Width = 0;  // 2 for a pair, 1 for a byte, 0 when the pattern fixes no byte
};

FAnchor ChooseAnchor(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& care) {
    FAnchor best;
    std::uint64_t bestFrequency = UINT64_MAX;
    for (std::size_t k = 0; k + 1 < care.size(); ++k) {
        if (care[k] == 0xFF && care[k + 1] == 0xFF) {
            const std::uint64_t f = PairFrequency(value[k], value[k + 1]);
            if (f < bestFrequency) {
                best = {k, 2};
                bestFrequency = f;
            }
        }
    }
    if (best.Width != 0) {
        return best;
    }
    for (std::size_t k = 0; k < care.size(); ++k) {
        if (care[k] == 0xFF && ByteFrequency[value[k]] < bestFrequency) {
            best = {k, 1};
            bestFrequency = ByteFrequency[value[k]];
        }
    }
    return best;
}

// A pattern compiled for the search: the bytes that must match, under which
// bits, and the anchor the vector scan looks for.
struct FCompiled {
    std::vector<std::uint8_t> Value;
    std::vector<std::uint8_t> Care;
    FAnchor Anchor;
};

FCompiled Compile(const BytePattern& pattern) {
    FCompiled c;
    c.Value.resize(pattern.size());
    c.Care.resize(pattern.size());
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        c.Care[k] = static_cast<std::uint8_t>(~(pattern[k] >> 8));
        c.Value[k] = static_cast<std::uint8_t>(pattern[k] & c.Care[k]);
    }
    c.Anchor = ChooseAnchor(c.Value, c.Care);
    return c;
}

// The matches among the starts first..last, as a scan that begins at first
// finds them. The caller keeps last + n within the block.
std::vector<const std::uint8_t*> SearchStarts(const std::uint8_t* begin, const FCompiled& c, std::size_t first,
                                              std::size_t last) {
    std::vector<const std::uint8_t*> matches;
    FSearch s{begin, c.Value.size(), c.Value.data(), c.Care.data(), first, &matches};
    const std::size_t o = c.Anchor.Offset;
    if (c.Anchor.Width == 2) {
        Scan<true>(s, first + o, last + o, o, c.Value[o], c.Value[o + 1]);
    } else if (c.Anchor.Width == 1) {
        Scan<false>(s, first + o, last + o, o, c.Value[o], 0);
    } else {
        for (std::size_t start = first; start <= last; ++start) {
            TryCandidate(s, start);
        }
    }
    return matches;
}

constexpr std::size_t Slices = RegionSearchSlices;

// One sliced search: slice i holds the starts bounds[i]..bounds[i + 1] - 1.
// A slice that throws (out of memory) leaves its exception for the caller.
struct FSliceJob {
    const std::uint8_t* Begin;
    const FCompiled* Compiled;
    std::size_t Bounds[Slices + 1];
    std::vector<const std::uint8_t*> Found[Slices];
    std::exception_ptr Error[Slices];
};

void RunSlice(FSliceJob& job, std::size_t i) {
    try {
        job.Found[i] = SearchStarts(job.Begin, *job.Compiled, job.Bounds[i], job.Bounds[i + 1] - 1);
    } catch (...) {
        job.Error[i] = std::current_exception();
    }
}

}  // namespace

// Threads that run slices 1..Slices-1 of one job at a time. Guarded by Mutex:
// a job is posted by raising Generation; the last worker done wakes the poster.
struct FRegionSearchWorkers::FCrew {
    struct FJob {
        SliceTask Task;
        void* Context;
    };
    std::mutex Mutex;
    std::condition_variable Posted;
    std::condition_variable Finished;
    std::uint64_t Generation = 0;
    bool Stopping = false;
    FJob* Job = nullptr;
    std::size_t Pending = 0;
    std::thread Threads[Slices - 1];
    std::size_t Started = 0;  // threads running: slices 1..Started

    void Work(std::size_t slice) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(Mutex);
        for (;;) {
            Posted.wait(lock, [&] { return Stopping || Generation != seen; });
            if (Stopping) return;
            seen = Generation;
            FJob* job = Job;
            lock.unlock();
            job->Task(job->Context, slice);
            lock.lock();
            if (--Pending == 0) Finished.notify_one();
        }
    }

    // Runs every slice: those with a thread there, the rest here.
    void Run(FJob& job) {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Job = &job;
            Pending = Started;
            ++Generation;
        }
        Posted.notify_all();
        job.Task(job.Context, 0);
        for (std::size_t i = Started + 1; i < Slices; ++i) job.Task(job.Context, i);
        std::unique_lock<std::mutex> lock(Mutex);
        Finished.wait(lock, [&] { return Pending == 0; });
        Job = nullptr;
    }
};

namespace {

// The crew sliced searches may use, if any. A search holds the mutex while it
// uses the crew; one that cannot take it at once starts its own threads.
std::mutex ActiveCrewMutex;
FRegionSearchWorkers::FCrew* ActiveCrew = nullptr;

void RunWithOwnThreads(SliceTask task, void* context) {
    std::thread workers[Slices];
    for (std::size_t i = 1; i < Slices; ++i) {
        try {
            workers[i] = std::thread([task, context, i] { task(context, i); });
        } catch (const std::system_error&) {
            task(context, i);  // no thread to be had: this slice runs here
        }
    }
    task(context, 0);
    for (std::thread& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

// Each slice is searched as if the scan began at its first start. The results
// join exactly when no match of an earlier slice reaches into the next one
// ahead of that slice's own first match; otherwise that slice is searched again
// from where the earlier match ends, in order, as a single scan would.
std::vector<const std::uint8_t*> SearchSlices(const std::uint8_t* begin, const FCompiled& c, std::size_t starts) {
    FSliceJob job{begin, &c, {}, {}, {}};
    for (std::size_t i = 0; i <= Slices; ++i) {
        job.Bounds[i] = starts / Slices * i + std::min(i, starts % Slices);
    }
    RunSlices([](void* context, std::size_t i) { RunSlice(*static_cast<FSliceJob*>(context), i); }, &job);
    for (const std::exception_ptr& error : job.Error) {
        if (error) std::rethrow_exception(error);
    }

    const std::size_t n = c.Value.size();
    std::vector<const std::uint8_t*> matches;
    std::size_t next = 0;  // lowest start a single scan would still try
    for (std::size_t i = 0; i < Slices; ++i) {
        std::vector<const std::uint8_t*>& found = job.Found[i];
        if (!found.empty() && static_cast<std::size_t>(found.front() - begin) < next) {
            found = SearchStarts(begin, c, next, job.Bounds[i + 1] - 1);
        }
        matches.insert(matches.end(), found.begin(), found.end());
        if (!matches.empty()) {
            next = std::max(next, static_cast<std::size_t>(matches.back() - begin) + n);
        }
    }
    return matches;
}

}  // namespace

void RunSlices(SliceTask task, void* context) {
    std::unique_lock<std::mutex> crew(ActiveCrewMutex, std::try_to_lock);
    if (crew.owns_lock() && ActiveCrew != nullptr) {
        FRegionSearchWorkers::FCrew::FJob job{task, context};
        ActiveCrew->Run(job);
    } else {
        if (crew.owns_lock()) crew.unlock();
        RunWithOwnThreads(task, context);
    }
}

std::vector<const std::uint8_t*> SearchRegion(const std::uint8_t* begin, std::size_t size,
                                              const BytePattern& pattern) {
    const std::size_t n = pattern.size();
    if (n == 0 || n > size) {
        return {};
    }
    const FCompiled compiled = Compile(pattern);
    const std::size_t starts = size - n + 1;
    if (starts >= RegionSearchSliceThreshold) {
        return SearchSlices(begin, compiled, starts);
    }
    return SearchStarts(begin, compiled, 0, starts - 1);
}

std::vector<const std::uint8_t*> SearchRegionOnOneThread(const std::uint8_t* begin, std::size_t size,
                                                         const BytePattern& pattern) {
    const std::size_t n = pattern.size();
    if (n == 0 || n > size) {
        return {};
    }
    return SearchStarts(begin, Compile(pattern), 0, size - n);
}

FRegionSearchWorkers::FRegionSearchWorkers() : Crew(new (std::nothrow) FCrew) {
    if (Crew == nullptr) return;  // no memory: searches start their own threads
    for (std::size_t i = 1; i < Slices; ++i) {
        try {
            Crew->Threads[i - 1] = std::thread([crew = Crew, i] { crew->Work(i); });
        } catch (const std::system_error&) {
            break;  // the slices without a thread run on the searching thread
        }
        Crew->Started = i;
    }
    std::lock_guard<std::mutex> lock(ActiveCrewMutex);
    if (ActiveCrew == nullptr) ActiveCrew = Crew;
}

FRegionSearchWorkers::~FRegionSearchWorkers() {
    if (Crew == nullptr) return;
    {
        // Waits for a search still using the crew.
        std::lock_guard<std::mutex> lock(ActiveCrewMutex);
        if (ActiveCrew == Crew) ActiveCrew = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(Crew->Mutex);
        Crew->Stopping = true;
    }
    Crew->Posted.notify_all();
    for (std::size_t i = 0; i < Crew->Started; ++i) Crew->Threads[i].join();
    delete Crew;
}
