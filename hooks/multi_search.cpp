// One pass over the block serves every row: a vector filter looks up each
// byte's two nibbles in small per-position tables (the bucket bits of the rows
// whose anchor accepts it), so a position where no anchor sits costs the same
// whatever the number of rows. Like the single-pattern search, it reads
// whatever memory it is given, so its reads stay out of the sanitizers' books.
#include "hooks/multi_search.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>

#include "hooks/pair_rank.h"
#include "hooks/region_search.h"

#include "platform/compiler.h"

#define CAMRIG_RAW_READ CAMRIG_NO_SANITIZE_MEMORY

namespace {

constexpr std::size_t W = MultiSearchWindow;
constexpr std::size_t NoStart = SIZE_MAX;

// The loop asks for both lines of its step this far ahead: one core keeps
// too few misses in flight on the hardware prefetcher alone. Measured over
// 200 MiB of code on one thread: with no prefetch 0.65 of the read bandwidth,
// 1 KiB ahead 0.73, 2 KiB 0.82, 4 KiB 0.85.
constexpr std::size_t PrefetchAhead = 4096;

// ---- compiling ----------------------------------------------------------

// How often per byte of code the anchor window at k accepts what it sees: a
// fixed pair by its listed frequency, a lone fixed byte by its own, a byte
// with free bits as if it accepted anything.
double WindowFrequency(const FMultiSearchRow& row, std::size_t k) {
    auto fixed = [&](std::size_t i) { return i < row.Care.size() && row.Care[i] == 0xFF; };
    auto byte = [&](std::size_t i) { return fixed(i) ? ByteFrequency[row.Value[i]] / 16777216.0 : 1.0; };
    auto pair = [&](std::size_t i) {
        return fixed(i) && fixed(i + 1) ? PairFrequency(row.Value[i], row.Value[i + 1]) / 16777216.0
                                        : byte(i) * byte(i + 1);
    };
    // A window of three bytes would leave fewer false anchors but costs a
    // third more work a step, which made the search slower than a read.
    static_assert(W == 2, "the estimate is a pair's");
    return pair(k);
}

std::size_t ChooseAnchor(const FMultiSearchRow& row) {
    const std::size_t n = row.Value.size();
    std::size_t best = 0;
    double bestFrequency = 2.0;
    for (std::size_t k = 0; k + W <= std::max(n, W); ++k) {
        const double f = WindowFrequency(row, k);
        if (f < bestFrequency) {
            best = k;
            bestFrequency = f;
        }
    }
    return best;
}

// Adds the row's bucket to every nibble value its window byte accepts: a
// byte b fits (b & care) == value exactly when each nibble does.
void Accept(FMultiSearch& search, std::size_t position, std::uint8_t value, std::uint8_t care, std::uint8_t bit) {
    for (unsigned x = 0; x < 16; ++x) {
        if ((x & care & 0xF) == (value & 0xF)) search.Low[position][x] |= bit;
        if ((x & (care >> 4)) == (value >> 4)) search.High[position][x] |= bit;
    }
}

// ---- searching ------------------------------------------------------------

// Where one row stands in one scan: its next allowed start, its last start
// (NoStart for a row this scan leaves alone) and its matches.
struct FRowScan {
    std::size_t Next;
    std::size_t Last;
    std::vector<const std::uint8_t*>* Matches;
};

struct FScan {
    const FMultiSearch* Search;
    const std::uint8_t* Begin;
    std::size_t Size;
    FRowScan* Rows;
};

CAMRIG_RAW_READ inline bool Verify(const FMultiSearchRow& row, const std::uint8_t* at) {
    const std::size_t n = row.Value.size();
    for (std::size_t k = 0; k < n; ++k) {
        if ((at[k] & row.Care[k]) != row.Value[k]) return false;
    }
    return true;
}

// Row r's anchor may sit at position a.
inline void TryRow(FScan& s, std::size_t r, std::size_t a) {
    const FMultiSearchRow& row = s.Search->Rows[r];
    FRowScan& state = s.Rows[r];
    if (a < row.Anchor) return;
    const std::size_t c = a - row.Anchor;
    if (state.Last == NoStart || c < state.Next || c > state.Last) return;
    if (Verify(row, s.Begin + c)) {
        state.Matches->push_back(s.Begin + c);
        state.Next = c + row.Value.size();
    }
}

// The rows of the buckets in bits, at anchor position a.
inline void TryBuckets(FScan& s, std::size_t a, unsigned bits) {
    const std::size_t rows = s.Search->Rows.size();
    while (bits != 0) {
        const auto bucket = static_cast<std::size_t>(std::countr_zero(bits));
        bits &= bits - 1;
        for (std::size_t r = bucket; r < rows; r += MultiSearchBuckets) TryRow(s, r, a);
    }
}

// Anchor positions the filter cannot reach (their window would leave the
// block) get every row tried.
void TryEveryRow(FScan& s, std::size_t first, std::size_t end) {
    for (std::size_t a = first; a < end; ++a) {
        for (std::size_t r = 0; r < s.Search->Rows.size(); ++r) TryRow(s, r, a);
    }
}

// The filter by table lookups, one position at a time; returns where it stopped.
CAMRIG_RAW_READ std::size_t FilterPortable(FScan& s, std::size_t first, std::size_t end) {
    const std::size_t stop = s.Size >= W ? std::min(end, s.Size - W + 1) : first;
    if (first >= stop) return first;
    std::uint8_t table[W][256];
    for (std::size_t j = 0; j < W; ++j) {
        for (unsigned b = 0; b < 256; ++b) table[j][b] = s.Search->Low[j][b & 0xF] & s.Search->High[j][b >> 4];
    }
    std::size_t a = first;
    for (; a < stop; ++a) {
        const std::uint8_t* at = s.Begin + a;
        unsigned bits = table[0][at[0]];
        for (std::size_t j = 1; j < W; ++j) bits &= table[j][at[j]];
        if (bits != 0) [[unlikely]] TryBuckets(s, a, bits);
    }
    return a;
}

CAMRIG_TARGET_AVX2 inline void TryVector(FScan& s, std::size_t a, __m256i hits) {
    const auto zero = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
    std::uint32_t mask = ~zero;
    if (mask == 0) return;
    alignas(32) std::uint8_t bits[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bits), hits);
    while (mask != 0) {
        const auto i = static_cast<std::size_t>(std::countr_zero(mask));
        mask &= mask - 1;
        TryBuckets(s, a + i, bits[i]);
    }
}

// 128 positions a step: each window position's bytes are loaded, split into
// nibbles and looked up (a shuffle per nibble), and the bucket bits of the
// window's positions ANDed; a step with no bit left costs no branch taken.
CAMRIG_TARGET_AVX2 CAMRIG_RAW_READ std::size_t FilterAvx2(FScan& s, std::size_t first, std::size_t end) {
    const std::uint8_t* const begin = s.Begin;
    auto table = [&](const std::uint8_t* t) CAMRIG_TARGET_AVX2 {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    };
    __m256i low[W], high[W];
    for (std::size_t j = 0; j < W; ++j) {
        low[j] = table(s.Search->Low[j]);
        high[j] = table(s.Search->High[j]);
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    auto lookup = [&](const std::uint8_t* at, std::size_t j) CAMRIG_TARGET_AVX2 CAMRIG_RAW_READ {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + j));
        const __m256i lo = _mm256_shuffle_epi8(low[j], _mm256_and_si256(x, nibble));
        const __m256i hi = _mm256_shuffle_epi8(high[j], _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
        return _mm256_and_si256(lo, hi);
    };
    auto hits = [&](std::size_t a) CAMRIG_TARGET_AVX2 CAMRIG_RAW_READ {
        const std::uint8_t* at = begin + a;
        __m256i all = lookup(at, 0);
        for (std::size_t j = 1; j < W; ++j) all = _mm256_and_si256(all, lookup(at, j));
        return all;
    };
    // A step's loads reach a + 128 + W - 2; they stay inside the block.
    std::size_t a = first;
    for (; a < end && a + 128 + W - 1 <= s.Size; a += 128) {
        // A prefetch never faults, so it may reach past the block.
        _mm_prefetch(reinterpret_cast<const char*>(begin + a + PrefetchAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(begin + a + PrefetchAhead + 64), _MM_HINT_T0);
        const __m256i h0 = hits(a);
        const __m256i h1 = hits(a + 32);
        const __m256i h2 = hits(a + 64);
        const __m256i h3 = hits(a + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            TryVector(s, a, h0);
            TryVector(s, a + 32, h1);
            TryVector(s, a + 64, h2);
            TryVector(s, a + 96, h3);
        }
    }
    _mm256_zeroupper();
    // The last step may pass end: positions past it are the next slice's,
    // which TryRow's start bounds refuse. What is left is the caller's.
    return std::min(a, end);
}

// Every anchor position in [first, end): the filter where its window fits,
// every row tried where it does not.
void ScanAnchors(FScan& s, std::size_t first, std::size_t end) {
    if (first >= end) return;
    std::size_t a = first;
    if (!s.Search->Portable && camrig::CpuHasAvx2()) a = FilterAvx2(s, a, end);
    a = FilterPortable(s, a, end);
    TryEveryRow(s, a, end);
}

// The rows' starts in [first, end), each row as a scan that began at first
// finds them (rows marked in wanted only, or all with wanted empty).
void ScanStarts(const FMultiSearch& search, const std::uint8_t* begin, std::size_t size, std::size_t first,
                std::size_t end, FRowMatches& out, const std::vector<bool>& wanted) {
    const std::size_t rows = search.Rows.size();
    std::vector<FRowScan> state(rows);
    std::size_t lowAnchor = NoStart, highAnchor = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const FMultiSearchRow& row = search.Rows[r];
        const std::size_t n = row.Value.size();
        state[r] = {first, NoStart, &out[r]};
        if ((!wanted.empty() && !wanted[r]) || n == 0 || n > size || first > size - n) continue;
        state[r].Last = std::min(end - 1, size - n);
        lowAnchor = std::min(lowAnchor, first + row.Anchor);
        highAnchor = std::max(highAnchor, state[r].Last + row.Anchor + 1);
    }
    if (lowAnchor == NoStart) return;
    FScan s{&search, begin, size, state.data()};
    ScanAnchors(s, lowAnchor, highAnchor);
}

constexpr std::size_t Slices = RegionSearchSlices;

struct FMultiSliceJob {
    const FMultiSearch* Search;
    const std::uint8_t* Begin;
    std::size_t Size;
    std::size_t Bounds[Slices + 1];
    FRowMatches Found[Slices];
    std::exception_ptr Error[Slices];
};

void RunMultiSlice(void* context, std::size_t i) {
    auto& job = *static_cast<FMultiSliceJob*>(context);
    try {
        job.Found[i].resize(job.Search->Rows.size());
        ScanStarts(*job.Search, job.Begin, job.Size, job.Bounds[i], job.Bounds[i + 1], job.Found[i], {});
    } catch (...) {
        job.Error[i] = std::current_exception();
    }
}

// Per row, the slices join as in the single-pattern search: a slice whose
// first match starts inside the row's previous match is searched again for
// that row from where that match ends.
FRowMatches SearchSlices(const FMultiSearch& search, const std::uint8_t* begin, std::size_t size) {
    FMultiSliceJob job{&search, begin, size, {}, {}, {}};
    for (std::size_t i = 0; i <= Slices; ++i) job.Bounds[i] = size / Slices * i + std::min(i, size % Slices);
    RunSlices(RunMultiSlice, &job);
    for (const std::exception_ptr& error : job.Error) {
        if (error) std::rethrow_exception(error);
    }
    const std::size_t rows = search.Rows.size();
    FRowMatches matches(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t n = search.Rows[r].Value.size();
        std::size_t next = 0;
        for (std::size_t i = 0; i < Slices; ++i) {
            std::vector<const std::uint8_t*>& found = job.Found[i][r];
            if (!found.empty() && static_cast<std::size_t>(found.front() - begin) < next) {
                FRowMatches again(rows);
                std::vector<bool> only(rows, false);
                only[r] = true;
                ScanStarts(search, begin, size, next, job.Bounds[i + 1], again, only);
                found = std::move(again[r]);
            }
            matches[r].insert(matches[r].end(), found.begin(), found.end());
            if (!matches[r].empty()) next = std::max(next, static_cast<std::size_t>(matches[r].back() - begin) + n);
        }
    }
    return matches;
}

}  // namespace

FMultiSearch CompileMultiSearch(const std::vector<BytePattern>& patterns) {
    FMultiSearch search;
    search.Rows.resize(patterns.size());
    for (std::size_t r = 0; r < patterns.size(); ++r) {
        FMultiSearchRow& row = search.Rows[r];
        const BytePattern& pattern = patterns[r];
        for (const std::uint16_t element : pattern) {
            const auto care = static_cast<std::uint8_t>(~(element >> 8));
            row.Care.push_back(care);
            row.Value.push_back(static_cast<std::uint8_t>(element & care));
        }
        row.Anchor = ChooseAnchor(row);
        const auto bit = static_cast<std::uint8_t>(1u << (r % MultiSearchBuckets));
        for (std::size_t j = 0; j < W; ++j) {
            const std::size_t k = row.Anchor + j;
            // Past a short pattern's end the window accepts anything.
            if (k < pattern.size()) {
                Accept(search, j, row.Value[k], row.Care[k], bit);
            } else {
                Accept(search, j, 0, 0, bit);
            }
        }
    }
    return search;
}

FRowMatches SearchRegionMulti(const FMultiSearch& search, const std::uint8_t* begin, std::size_t size) {
    if (size >= RegionSearchSliceThreshold) return SearchSlices(search, begin, size);
    return SearchRegionMultiOnOneThread(search, begin, size);
}

FRowMatches SearchRegionMultiOnOneThread(const FMultiSearch& search, const std::uint8_t* begin, std::size_t size) {
    FRowMatches matches(search.Rows.size());
    if (size > 0) ScanStarts(search, begin, size, 0, size, matches, {});
    return matches;
}
