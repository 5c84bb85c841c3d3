/*
 * Gives the benchmarks two simple pattern searches and a set of whole-block reads to compare
 * against. Both searches judge a candidate through MatchesAt and step past a hit by the pattern's
 * length, so they reach the same list by different routes. The reads go through the ReadKernels
 * table: TimedRead runs one entry over a block, alone or sliced across threads, and
 * BestReadSeconds and ReadWithEveryKernel put the whole table through it. The AVX2 variants are
 * reached only behind a processor check made at run time.
 */
#include "bench/baseline_search.h"

#include <immintrin.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A pattern entry holds the byte value in its low 8 bits and, above it, a mask of the bits to
// ignore. No bound is checked here, so the caller must have pattern.size() readable bytes at the
// address.
bool MatchesAt(const std::uint8_t* at, const BytePattern& pattern) {
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        // Inverts the ignore mask into the bits that count: an entry of 0x0F48 gives keep 0xF0, so
        // 0x41 matches and 0x51 does not.
        const unsigned keep = ~(pattern[k] >> 8) & 0xFFu;
        if ((at[k] & keep) != (pattern[k] & keep)) return false;
    }
    return true;
}

}  // namespace

std::vector<const std::uint8_t*> ByteByByteSearch(const std::uint8_t* begin, std::size_t size,
                                                  const BytePattern& pattern) {
    std::vector<const std::uint8_t*> matches;
    const std::size_t n = pattern.size();
    // An empty pattern has to leave here: it would match at every start, and c += 0 would never
    // move on.
    if (n == 0 || n > size) return matches;
    for (std::size_t c = 0; c + n <= size;) {
        if (MatchesAt(begin + c, pattern)) {
            matches.push_back(begin + c);
            // Skipping the whole match prevents overlaps: AA AA in the bytes AA AA AA is found at
            // offset 0 only, because c becomes 2 and 2 + 2 exceeds 3.
            c += n;
        } else {
            ++c;
        }
    }
    return matches;
}

std::vector<const std::uint8_t*> MemchrCompareSearch(const std::uint8_t* begin, std::size_t size,
                                                     const BytePattern& pattern) {
    // memchr compares whole bytes, so an entry with even one ignored bit cannot be the anchor and
    // is passed over.
    std::size_t anchor = 0;
    while (anchor < pattern.size() && (pattern[anchor] >> 8) != 0) ++anchor;
    if (anchor == pattern.size()) return ByteByByteSearch(begin, size, pattern);

    std::vector<const std::uint8_t*> matches;
    const std::size_t n = pattern.size();
    if (n > size) return matches;
    const int value = pattern[anchor] & 0xFF;
    const std::uint8_t* const last = begin + (size - n);  // last candidate start
    const std::uint8_t* c = begin;
    while (c <= last) {
        // Looks for the anchor byte of every start still open. With size 10, n = 2 and anchor = 1,
        // last is offset 8, so from c = 0 it scans 9 bytes, offsets 1 to 9, and hit - anchor
        // cannot pass last.
        const auto* hit = static_cast<const std::uint8_t*>(
            std::memchr(c + anchor, value, static_cast<std::size_t>(last - c) + 1));
        if (hit == nullptr) break;
        c = hit - anchor;
        if (MatchesAt(c, pattern)) {
            matches.push_back(c);
            c += n;
        } else {
            ++c;
        }
    }
    return matches;
}

// The absolute difference against zero sums each group of 8 bytes into a 64-bit lane, at most 8 *
// 255 = 2040 a step. Call it only on a processor with AVX2.
__attribute__((target("avx2"))) static std::uint64_t SumBytesAvx2(const std::uint8_t* begin, std::size_t size) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        const auto* p = reinterpret_cast<const __m256i*>(begin + i);
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256(p + 0), zero));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(_mm256_loadu_si256(p + 1), zero));
        a2 = _mm256_add_epi64(a2, _mm256_sad_epu8(_mm256_loadu_si256(p + 2), zero));
        a3 = _mm256_add_epi64(a3, _mm256_sad_epu8(_mm256_loadu_si256(p + 3), zero));
    }
    const __m256i all = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < size; ++i) sum += begin[i];
    return sum;
}

static std::uint64_t SumBytesSse2(const std::uint8_t* begin, std::size_t size) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(begin + i);
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(p + 0), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(p + 1), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(p + 2), zero));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(p + 3), zero));
    }
    const __m128i all = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    std::uint64_t sum = lanes[0] + lanes[1];
    for (; i < size; ++i) sum += begin[i];
    return sum;
}

std::uint64_t SumBytes(const std::uint8_t* begin, std::size_t size) {
    // Asked once and kept. Initialising a local static is thread-safe, which matters because
    // TimedRead's workers can arrive here together.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? SumBytesAvx2(begin, size) : SumBytesSse2(begin, size);
}

namespace {

template <std::size_t Ahead>
__attribute__((target("avx2"))) std::uint64_t OrFoldAvx2(const std::uint8_t* begin, std::size_t size) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        if constexpr (Ahead != 0) {
            // A step covers 128 bytes, two 64-byte cache lines, hence two prefetches. They are
            // hints that do not fault, so near the end they may name addresses past the block.
            _mm_prefetch(reinterpret_cast<const char*>(begin + i + Ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(begin + i + Ahead + 64), _MM_HINT_T0);
        }
        const auto* p = reinterpret_cast<const __m256i*>(begin + i);
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(p + 0));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(p + 1));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(p + 2));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(p + 3));
    }
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    std::uint64_t fold = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    // The tail bytes are ORed into the lowest byte only, so the result is no true byte-wise fold,
    // just a value that depends on the whole block.
    for (; i < size; ++i) fold |= begin[i];
    return fold;
}

template <std::size_t Ahead>
std::uint64_t OrFold(const std::uint8_t* begin, std::size_t size) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Without AVX2 every Ahead value ends in the same sum, so the "or" entries then time the same
    // code as "sum".
    return avx2 ? OrFoldAvx2<Ahead>(begin, size) : SumBytes(begin, size);
}

}  // namespace

const FReadKernel ReadKernels[4] = {
    {"sum", SumBytes},
    {"or", OrFold<0>},
    {"or_prefetch1k", OrFold<1024>},
    {"or_prefetch4k", OrFold<4096>},
};

double TimedRead(ReadKernelFn read, const std::uint8_t* begin, std::size_t size, std::size_t threads) {
    using Clock = std::chrono::steady_clock;
    // The fold must be computed: the compiler sees it leave.
    auto sink = [](std::uint64_t fold) { asm volatile("" : : "r"(fold) : "memory"); };
    const auto start = Clock::now();
    if (threads <= 1) {
        sink(read(begin, size));
    } else {
        std::vector<std::uint64_t> folds(threads);
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < threads; ++i) {
            // The last slice takes the remainder: 10 bytes on 4 threads are cut into 2, 2, 2 and
            // 4.
            const std::size_t from = size / threads * i, to = i + 1 == threads ? size : size / threads * (i + 1);
            workers.emplace_back([&folds, read, begin, from, to, i] { folds[i] = read(begin + from, to - from); });
        }
        // The calling thread reads the first slice itself, so only threads - 1 workers are
        // started; their start and join count in the time.
        folds[0] = read(begin, size / threads);
        for (std::thread& worker : workers) worker.join();
        std::uint64_t all = 0;
        for (std::uint64_t f : folds) all += f;
        sink(all);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double BestReadSeconds(const std::uint8_t* begin, std::size_t size, std::size_t threads) {
    double best = 0;
    for (const FReadKernel& kernel : ReadKernels) {
        const double seconds = TimedRead(kernel.Read, begin, size, threads);
        // Zero stands for "nothing timed yet", so the first kernel's time is taken as it is.
        if (best == 0 || seconds < best) best = seconds;
    }
    return best;
}

void ReadWithEveryKernel(const std::uint8_t* begin, std::size_t size, std::size_t threads, double (&totals)[4]) {
    // Adds to what is there, so the caller must zero totals before the first round; entry k
    // belongs to ReadKernels[k].
    for (std::size_t k = 0; k < 4; ++k) totals[k] += TimedRead(ReadKernels[k].Read, begin, size, threads);
}
