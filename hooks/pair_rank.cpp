/*
 * Ranks a byte pair by binary search in the table of common pairs, falling back to an estimate
 * from the two single-byte frequencies.
 */
#include "hooks/pair_rank.h"

#include <algorithm>

std::uint32_t PairFrequency(std::uint8_t first, std::uint8_t second) {
    // Same layout as the table's keys: bytes 48 8B become 0x8B48.
    const std::uint16_t key = static_cast<std::uint16_t>(first | (second << 8));
    const FPairFrequency* end = CommonPairs + CommonPairCount;
    const FPairFrequency* hit =
        std::lower_bound(CommonPairs, end, key, [](const FPairFrequency& p, std::uint16_t k) { return p.Pair < k; });
    if (hit != end && hit->Pair == key) {
        return hit->Frequency;
    }
    // Unlisted pairs are rarer than every listed one, whatever their bytes say.
    static const std::uint32_t floor = std::min_element(CommonPairs, end, [](const auto& a, const auto& b) {
                                           return a.Frequency < b.Frequency;
                                       })->Frequency;
    // Both factors are per 2^24, so one scale is shifted out: 2^20 and 2^16 give 2^12. The product
    // needs 64 bits.
    const std::uint64_t independent =
        (static_cast<std::uint64_t>(ByteFrequency[first]) * ByteFrequency[second]) >> 24;
    // The zero test keeps floor - 1 from wrapping around.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(independent, floor > 0 ? floor - 1 : 0));
}
