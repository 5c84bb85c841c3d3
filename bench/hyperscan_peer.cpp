/*
 * Runs a byte pattern through Hyperscan and returns the matches in the form the other searches
 * use. The pattern becomes a regular expression, which is compiled into a database with its
 * scratch space; the scan then reports match ends to a callback that turns them into starts and
 * drops overlaps. A peer must be compiled before it is searched and released with FreeHyperscan.
 */
#include "bench/hyperscan_peer.h"

#include <hs/hs.h>

#include <cstdio>

// Owns both Hyperscan objects. A scan writes to Scratch, so one peer must not serve two scans at
// once.
struct FHyperscanPeer {
    hs_database_t* Database = nullptr;
    hs_scratch_t* Scratch = nullptr;
    std::size_t Length = 0;
};

std::string PatternRegex(const BytePattern& pattern) {
    std::string regex;
    char hex[8];
    for (const std::uint16_t element : pattern) {
        const auto ignore = static_cast<std::uint8_t>(element >> 8);
        const auto value = static_cast<std::uint8_t>(element & ~ignore);
        if (ignore == 0xFF) {
            regex += '.';
        } else if (ignore == 0) {
            // Escaping every exact byte keeps values like 0x2E from acting as regex operators, and
            // 0x00 from ending the C string early.
            std::snprintf(hex, sizeof hex, "\\x%02x", value);
            regex += hex;
        } else {
            // Some bits free: the class of every byte that agrees on the others.
            regex += '[';
            for (unsigned b = 0; b < 256; ++b) {
                // For element 0x0F40, ignore is 0x0F and value 0x40, so the class lists \x40 to
                // \x4f.
                if ((b & ~ignore & 0xFF) == value) {
                    std::snprintf(hex, sizeof hex, "\\x%02x", b);
                    regex += hex;
                }
            }
            regex += ']';
        }
    }
    return regex;
}

FHyperscanPeer* CompileHyperscan(const BytePattern& pattern, std::string& error) {
    auto* peer = new FHyperscanPeer;
    peer->Length = pattern.size();
    hs_compile_error_t* failure = nullptr;
    if (hs_compile(PatternRegex(pattern).c_str(), HS_FLAG_DOTALL, HS_MODE_BLOCK, nullptr, &peer->Database,
                   &failure) != HS_SUCCESS) {
        // The message is copied into error before the next call frees it.
        error = failure != nullptr ? failure->message : "hs_compile failed";
        hs_free_compile_error(failure);
        delete peer;
        return nullptr;
    }
    if (hs_alloc_scratch(peer->Database, &peer->Scratch) != HS_SUCCESS) {
        error = "hs_alloc_scratch failed";
        FreeHyperscan(peer);
        return nullptr;
    }
    return peer;
}

void FreeHyperscan(FHyperscanPeer* peer) {
    if (peer == nullptr) return;
    hs_free_scratch(peer->Scratch);
    hs_free_database(peer->Database);
    delete peer;
}

namespace {

struct FCollect {
    const std::uint8_t* Begin;
    std::size_t Length;
    std::size_t Next;  // lowest start the next match may have
    std::vector<const std::uint8_t*>* Matches;
};

// Every match has the pattern's length, so its start is its end minus that;
// ends come in ascending order.
int OnMatch(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* context) {
    auto& c = *static_cast<FCollect*>(context);
    const std::size_t start = static_cast<std::size_t>(to) - c.Length;
    // AA AA in five AA bytes is reported with ends 2, 3, 4 and 5, so starts 0 to 3; only 0 and 2
    // are kept.
    if (start >= c.Next) {
        c.Matches->push_back(c.Begin + start);
        c.Next = start + c.Length;
    }
    // Zero tells Hyperscan to go on scanning.
    return 0;
}

}  // namespace

std::vector<const std::uint8_t*> SearchHyperscan(FHyperscanPeer* peer, const std::uint8_t* begin, std::size_t size) {
    std::vector<const std::uint8_t*> matches;
    // Can live on the stack because hs_scan makes its callbacks before it returns.
    FCollect collect{begin, peer->Length, 0, &matches};
    hs_scan(peer->Database, reinterpret_cast<const char*>(begin), static_cast<unsigned int>(size), 0, peer->Scratch,
            OnMatch, &collect);
    return matches;
}
