#include "tools/camrig-check/doctor/edit_alignment.h"

#include <algorithm>
#include <limits>

bool ElementMatches(std::uint16_t element, std::uint8_t byte) {
    const std::uint8_t ignored = static_cast<std::uint8_t>(element >> 8);
    return ((byte ^ static_cast<std::uint8_t>(element)) & ~ignored) == 0;
}

std::size_t WorstDistance(const BytePattern& pattern, const BytePattern& other) {
    const std::size_t n = pattern.size(), m = other.size();
    // The same for every byte the code may hold: pattern's element ignores
    // the bits other leaves open, and the bits other fixes agree.
    const auto sure = [](std::uint16_t p, std::uint16_t o) {
        const auto pIgnored = static_cast<std::uint8_t>(p >> 8), oIgnored = static_cast<std::uint8_t>(o >> 8);
        const auto pFixed = static_cast<std::uint8_t>(~pIgnored);
        return (oIgnored & pFixed) == 0 && ((static_cast<std::uint8_t>(p) ^ static_cast<std::uint8_t>(o)) & pFixed) == 0;
    };
    std::vector<std::size_t> row(m + 1), above(m + 1);
    for (std::size_t j = 0; j <= m; ++j) above[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            row[j] = std::min({above[j - 1] + (sure(pattern[i - 1], other[j - 1]) ? 0 : 1), above[j] + 1, row[j - 1] + 1});
        }
        std::swap(row, above);
    }
    return above[m];
}

bool AlignPattern(const BytePattern& pattern, const std::uint8_t* code, std::size_t size, std::size_t limit,
                  FAlignmentScratch& scratch, FAlignment& result, bool anchored) {
    const std::size_t n = pattern.size(), w = size + 1;
    if (n == 0) return false;
    // Row i holds the cost of aligning the first i elements so that they end
    // before code byte j; the first row is free, as the pattern may start
    // anywhere. Costs are capped at limit + 1: only "more than limit" matters.
    const auto cap = static_cast<std::uint16_t>(std::min<std::size_t>(limit + 1, 0xFFFE));
    std::vector<std::uint16_t>& d = scratch.Cells;
    d.assign((n + 1) * w, 0);
    if (anchored) {
        for (std::size_t j = 1; j < w; ++j) d[j] = static_cast<std::uint16_t>(std::min<std::size_t>(j, cap));
    }
    for (std::size_t i = 1; i <= n; ++i) {
        std::uint16_t* row = &d[i * w];
        const std::uint16_t* above = &d[(i - 1) * w];
        row[0] = static_cast<std::uint16_t>(std::min<std::size_t>(i, cap));
        std::uint16_t best = row[0];
        for (std::size_t j = 1; j < w; ++j) {
            const std::uint16_t diagonal = above[j - 1] + (ElementMatches(pattern[i - 1], code[j - 1]) ? 0 : 1);
            const std::uint16_t v = std::min({diagonal, static_cast<std::uint16_t>(above[j] + 1),
                                              static_cast<std::uint16_t>(row[j - 1] + 1), cap});
            row[j] = v;
            best = std::min(best, v);
        }
        // Costs never fall from one row to the next along an alignment.
        if (best > limit) return false;
    }
    const std::uint16_t* last = &d[n * w];
    std::size_t end = 0;
    for (std::size_t j = 1; j < w; ++j) {
        if (last[j] < last[end]) end = j;
    }
    if (last[end] > limit) return false;

    result.Distance = last[end];
    result.End = end;
    result.Steps.clear();
    std::size_t i = n, j = end;
    // Back from the end, a matching diagonal first, so the alignment keeps
    // bytes together where it can.
    while (i > 0) {
        const std::uint16_t here = d[i * w + j];
        if (j > 0) {
            const bool same = ElementMatches(pattern[i - 1], code[j - 1]);
            if (d[(i - 1) * w + j - 1] + (same ? 0 : 1) == here) {
                result.Steps.push_back(same ? EEditStep::Same : EEditStep::Changed);
                --i;
                --j;
                continue;
            }
            if (d[i * w + j - 1] + 1 == here) {
                result.Steps.push_back(EEditStep::Added);
                --j;
                continue;
            }
        }
        result.Steps.push_back(EEditStep::Dropped);
        --i;
    }
    // Anchored, the code bytes ahead of the first element are part of it.
    if (anchored) result.Steps.insert(result.Steps.end(), j, EEditStep::Added);
    std::reverse(result.Steps.begin(), result.Steps.end());
    result.Begin = anchored ? 0 : j;
    return true;
}

// 128 pattern elements as two words; the sum carries from the low word into
// the high one, and shifts move bits upward only, so bits above the
// pattern's length never reach the ones below.
FEndDistances::FEndDistances(const BytePattern& pattern) : Length(pattern.size()) {
    if (Length > EndDistancesMaxElements) return;
    for (std::size_t i = 0; i < Length; ++i) {
        ForEachMatchingByte(pattern[i], [&](std::uint8_t c) {
            if (i < 64) {
                Equal[c].Low |= std::uint64_t{1} << i;
            } else {
                Equal[c].High |= std::uint64_t{1} << (i - 64);
            }
        });
    }
}

void FEndDistances::Find(const std::uint8_t* code, std::size_t size, std::size_t limit,
                         std::vector<FAlignmentEnd>& ends) const {
    ends.clear();
    const std::size_t m = Length;
    if (m == 0 || m > EndDistancesMaxElements) return;
    // The edit distance's columns, one code byte at a time, as the vertical
    // differences of its cells (Myers's bit-vector method); the first row is
    // free, as the pattern may start anywhere.
    std::size_t distance = m;
    if (m <= 64) {
        // One word: the same steps without the carry between words.
        std::uint64_t plus = ~std::uint64_t{0}, minus = 0;
        const std::uint64_t topBit = std::uint64_t{1} << (m - 1);
        for (std::size_t j = 0; j < size; ++j) {
            const std::uint64_t eq = Equal[code[j]].Low;
            const std::uint64_t xv = eq | minus;
            const std::uint64_t xh = (((eq & plus) + plus) ^ plus) | eq;
            std::uint64_t hp = minus | ~(xh | plus);
            std::uint64_t hm = plus & xh;
            distance += (hp & topBit) != 0;
            distance -= (hm & topBit) != 0;
            hp <<= 1;
            hm <<= 1;
            plus = hm | ~(xv | hp);
            minus = hp & xv;
            if (distance <= limit) ends.push_back({j + 1, distance});
        }
        return;
    }
    std::uint64_t plusLow = ~std::uint64_t{0}, plusHigh = ~std::uint64_t{0}, minusLow = 0, minusHigh = 0;
    const std::size_t top = m - 1;
    const bool topHigh = top >= 64;
    const std::uint64_t topBit = std::uint64_t{1} << (top & 63);
    for (std::size_t j = 0; j < size; ++j) {
        const FBits eq = Equal[code[j]];
        const std::uint64_t xvLow = eq.Low | minusLow, xvHigh = eq.High | minusHigh;
        const std::uint64_t aLow = eq.Low & plusLow, aHigh = eq.High & plusHigh;
        const std::uint64_t sumLow = aLow + plusLow;
        const std::uint64_t sumHigh = aHigh + plusHigh + (sumLow < aLow ? 1 : 0);
        const std::uint64_t xhLow = (sumLow ^ plusLow) | eq.Low, xhHigh = (sumHigh ^ plusHigh) | eq.High;
        std::uint64_t hpLow = minusLow | ~(xhLow | plusLow), hpHigh = minusHigh | ~(xhHigh | plusHigh);
        std::uint64_t hmLow = plusLow & xhLow, hmHigh = plusHigh & xhHigh;
        if (((topHigh ? hpHigh : hpLow) & topBit) != 0) {
            ++distance;
        } else if (((topHigh ? hmHigh : hmLow) & topBit) != 0) {
            --distance;
        }
        hpHigh = (hpHigh << 1) | (hpLow >> 63);
        hpLow <<= 1;
        hmHigh = (hmHigh << 1) | (hmLow >> 63);
        hmLow <<= 1;
        plusLow = hmLow | ~(xvLow | hpLow);
        plusHigh = hmHigh | ~(xvHigh | hpHigh);
        minusLow = hpLow & xvLow;
        minusHigh = hpHigh & xvHigh;
        if (distance <= limit) ends.push_back({j + 1, distance});
    }
}
