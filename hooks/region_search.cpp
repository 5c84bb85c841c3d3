// The search reads whatever memory it is given, globals of the host and the
// padding around them included, so its reads are kept out of the sanitizers'
// bookkeeping. It finds candidates by a vector scan for one fixed byte pair of
// the pattern (the rarest in machine code) and verifies only those.
#include "hooks/region_search.h"

#include <immintrin.h>

#include "hooks/pair_rank.h"

#define CAMRIG_RAW_READ __attribute__((no_sanitize("address", "thread")))

namespace {

// The hardware prefetcher alone leaves the scan short of memory bandwidth; a
// prefetch this far ahead closes the gap. A prefetch never faults, so running
// past the block is harmless.
constexpr std::size_t PrefetchDistance = 1024;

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
        TryCandidate(s, p + static_cast<std::size_t>(__builtin_ctz(mask)) - offset);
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
        _mm_prefetch(reinterpret_cast<const char*>(s.Begin + p + PrefetchDistance), _MM_HINT_T0);
        const std::uint32_t lo = block(p);
        const std::uint32_t hi = block(p + 16);
        if (lo | hi) [[unlikely]] {
            TryMask(s, p, offset, lo | (hi << 16));
        }
    }
    ScanTail<Pair>(s, p, last, offset, b0, b1);
}

template <bool Pair>
__attribute__((target("avx2"))) CAMRIG_RAW_READ void ScanAvx2(FSearch& s, std::size_t first, std::size_t last,
                                                              std::size_t offset, std::uint8_t b0, std::uint8_t b1) {
    const __m256i v0 = _mm256_set1_epi8(static_cast<char>(b0));
    const __m256i v1 = _mm256_set1_epi8(static_cast<char>(b1));
    auto block = [&](std::size_t p) __attribute__((target("avx2"))) CAMRIG_RAW_READ {
        const auto* at = reinterpret_cast<const __m256i*>(s.Begin + p);
        __m256i eq = _mm256_cmpeq_epi8(_mm256_loadu_si256(at), v0);
        if constexpr (Pair) {
            eq = _mm256_and_si256(
                eq, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.Begin + p + 1)), v1));
        }
        return eq;
    };
    std::size_t p = first;
    for (; p + 64 <= last + 1; p += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(s.Begin + p + PrefetchDistance), _MM_HINT_T0);
        const __m256i lo = block(p);
        const __m256i hi = block(p + 32);
        if (!_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) [[unlikely]] {
            TryMask(s, p, offset, static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)));
            TryMask(s, p + 32, offset, static_cast<std::uint32_t>(_mm256_movemask_epi8(hi)));
        }
    }
    _mm256_zeroupper();
    ScanSse2<Pair>(s, p, last, offset, b0, b1);
}

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

template <bool Pair>
void Scan(FSearch& s, std::size_t first, std::size_t last, std::size_t offset, std::uint8_t b0, std::uint8_t b1) {
    if (HaveAvx2()) {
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

}  // namespace

std::vector<const std::uint8_t*> SearchRegion(const std::uint8_t* begin, std::size_t size,
                                              const BytePattern& pattern) {
    std::vector<const std::uint8_t*> matches;
    const std::size_t n = pattern.size();
    if (n == 0 || n > size) {
        return matches;
    }
    std::vector<std::uint8_t> value(n), care(n);
    for (std::size_t k = 0; k < n; ++k) {
        care[k] = static_cast<std::uint8_t>(~(pattern[k] >> 8));
        value[k] = static_cast<std::uint8_t>(pattern[k] & care[k]);
    }
    FSearch s{begin, n, value.data(), care.data(), 0, &matches};
    const std::size_t lastStart = size - n;
    const FAnchor anchor = ChooseAnchor(value, care);
    if (anchor.Width == 0) {
        for (std::size_t c = 0; c <= lastStart; ++c) {
            TryCandidate(s, c);
        }
        return matches;
    }
    const std::size_t o = anchor.Offset;
    if (anchor.Width == 2) {
        Scan<true>(s, o, lastStart + o, o, value[o], value[o + 1]);
    } else {
        Scan<false>(s, o, lastStart + o, o, value[o], 0);
    }
    return matches;
}
