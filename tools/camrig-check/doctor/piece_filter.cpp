#include "tools/camrig-check/doctor/piece_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

#include "hooks/pair_rank.h"
#include "hooks/region_search.h"
#include "platform/compiler.h"

std::vector<FPiece> ChoosePieces(const BytePattern& pattern, std::size_t count, std::size_t shortest) {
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
    for (std::size_t length = longest; length >= shortest && length >= 2; --length) {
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
        if (slots.size() < count) continue;
        std::stable_sort(slots.begin(), slots.end(),
                         [](const FPiece& a, const FPiece& b) { return a.Frequency < b.Frequency; });
        slots.resize(count);
        return slots;
    }
    return {};
}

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
    std::size_t bucket = 0;
    for (std::size_t i = 0; i < table.Probes.size(); ++i) {
        const std::uint16_t pair = table.Probes[i].Pair;
        if (i > 0 && table.Probes[i - 1].Pair == pair) continue;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (bucket++ % 8));
        const std::uint8_t first = static_cast<std::uint8_t>(pair), second = static_cast<std::uint8_t>(pair >> 8);
        const std::uint8_t nibbles[4] = {static_cast<std::uint8_t>(first & 15), static_cast<std::uint8_t>(first >> 4),
                                         static_cast<std::uint8_t>(second & 15),
                                         static_cast<std::uint8_t>(second >> 4)};
        for (int k = 0; k < 4; ++k) {
            table.Nibbles[k][nibbles[k]] |= bit;
            table.Nibbles[k][nibbles[k] + 16] |= bit;
        }
    }
    return table;
}

namespace {

// The probes whose anchor pair starts at p (p + 1 < the view's size).
inline void TryPosition(const FProbeTable& table, const FCodeView& view, std::uint64_t p, FRowStarts& starts) {
    const std::uint8_t* bytes = view.Bytes;
    const std::uint16_t pair = static_cast<std::uint16_t>(bytes[p] | bytes[p + 1] << 8);
    if (((table.Bits[pair >> 6] >> (pair & 63)) & 1) == 0) return;
    for (std::uint32_t k = table.First[pair]; k < table.First[pair + 1u]; ++k) {
        const FProbe& probe = table.Probes[k];
        if (p < probe.Anchor) continue;
        const std::uint64_t at = p - probe.Anchor;
        if (probe.Length > view.Size - at) continue;
        // Pieces are a few bytes: a call to memcmp would cost more than
        // the comparison.
        std::uint32_t same = 0;
        while (same < probe.Length && bytes[at + same] == probe.Bytes[same]) ++same;
        if (same != probe.Length) continue;
        starts[probe.Row].push_back(
            (static_cast<std::int64_t>(at) - static_cast<std::int64_t>(probe.Offset)) * PieceKeys + probe.Piece);
    }
}

// 32 positions a step: the nibble buckets pass few of them on to the bit
// table. Returns where it stopped (the last step must read 33 bytes).
CAMRIG_TARGET_AVX2 std::uint64_t ScanAvx2(const FProbeTable& table, const FCodeView& view, std::uint64_t p,
                                          std::uint64_t to, FRowStarts& starts) {
    const __m256i low0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.Nibbles[0]));
    const __m256i high0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.Nibbles[1]));
    const __m256i low1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.Nibbles[2]));
    const __m256i high1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.Nibbles[3]));
    const __m256i mask = _mm256_set1_epi8(15);
    const __m256i zero = _mm256_setzero_si256();
    for (; p + 32 <= to && p + 33 <= view.Size; p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(view.Bytes + p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(view.Bytes + p + 1));
        __m256i m = _mm256_and_si256(_mm256_shuffle_epi8(low0, _mm256_and_si256(a, mask)),
                                     _mm256_shuffle_epi8(high0, _mm256_and_si256(_mm256_srli_epi16(a, 4), mask)));
        m = _mm256_and_si256(m, _mm256_shuffle_epi8(low1, _mm256_and_si256(b, mask)));
        m = _mm256_and_si256(m, _mm256_shuffle_epi8(high1, _mm256_and_si256(_mm256_srli_epi16(b, 4), mask)));
        std::uint32_t hits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
        while (hits != 0) {
            TryPosition(table, view, p + static_cast<std::uint64_t>(std::countr_zero(hits)), starts);
            hits &= hits - 1;
        }
    }
    return p;
}

// Every probe hit whose anchor pair starts in [from, to) of one view.
void ScanSlice(const FProbeTable& table, const FCodeView& view, std::uint64_t from, std::uint64_t to,
               FRowStarts& starts) {
    starts.resize(table.Rows);
    to = std::min(to, view.Size - 1);  // a pair needs its second byte
    std::uint64_t p = from;
    if (camrig::CpuHasAvx2()) p = ScanAvx2(table, view, p, to, starts);
    for (; p < to; ++p) TryPosition(table, view, p, starts);
}

}  // namespace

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

std::vector<std::int64_t> PairedStarts(std::vector<std::int64_t> keys, std::size_t limit) {
    // Each start is at most a pattern's length below those found before it,
    // so a key moves back past only the few keys of that stretch: insertion
    // takes about one step a key where a full sort of millions of keys
    // (short pieces in real code) took most of the verification's time.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const std::int64_t key = keys[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
        keys[j] = key;
    }
    std::vector<bool> paired(keys.size(), false);
    const std::int64_t l = static_cast<std::int64_t>(limit);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size() && StartOf(keys[j]) - StartOf(keys[i]) <= l; ++j) {
            if (PieceOf(keys[j]) != PieceOf(keys[i])) paired[i] = paired[j] = true;
        }
    }
    std::vector<std::int64_t> starts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (paired[i]) starts.push_back(StartOf(keys[i]));
    }
    return starts;
}