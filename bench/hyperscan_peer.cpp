#include "bench/hyperscan_peer.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstdio>
#include <thread>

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

struct FHyperscanSet {
    hs_database_t* Database = nullptr;
    hs_scratch_t* Scratch[HyperscanSetThreads] = {};
    std::vector<std::size_t> Lengths;
};

FHyperscanSet* CompileHyperscanSet(const std::vector<BytePattern>& patterns, std::string& error) {
    auto* set = new FHyperscanSet;
    std::vector<std::string> regexes;
    std::vector<const char*> expressions;
    std::vector<unsigned> flags, ids;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        regexes.push_back(PatternRegex(patterns[i]));
        set->Lengths.push_back(patterns[i].size());
        flags.push_back(HS_FLAG_DOTALL);
        ids.push_back(static_cast<unsigned>(i));
    }
    for (const std::string& regex : regexes) expressions.push_back(regex.c_str());
    hs_compile_error_t* failure = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                         HS_MODE_BLOCK, nullptr, &set->Database, &failure) != HS_SUCCESS) {
        error = failure != nullptr ? failure->message : "hs_compile_multi failed";
        hs_free_compile_error(failure);
        delete set;
        return nullptr;
    }
    for (hs_scratch_t*& scratch : set->Scratch) {
        if (hs_alloc_scratch(set->Database, &scratch) != HS_SUCCESS) {
            error = "hs_alloc_scratch failed";
            FreeHyperscanSet(set);
            return nullptr;
        }
    }
    return set;
}

void FreeHyperscanSet(FHyperscanSet* set) {
    if (set == nullptr) return;
    for (hs_scratch_t* scratch : set->Scratch) hs_free_scratch(scratch);
    hs_free_database(set->Database);
    delete set;
}

namespace {

// Every occurrence whose start lies in [From, To), per pattern, ascending.
struct FSetCollect {
    const FHyperscanSet* Set;
    const std::uint8_t* Begin;  // the block's
    std::size_t Offset;         // of the scanned slice in the block
    std::size_t From, To;
    std::vector<std::vector<std::size_t>> Starts;
};

int OnSetMatch(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* context) {
    auto& c = *static_cast<FSetCollect*>(context);
    const std::size_t start = c.Offset + static_cast<std::size_t>(to) - c.Set->Lengths[id];
    if (start >= c.From && start < c.To) c.Starts[id].push_back(start);
    return 0;
}

void ScanSetSlice(FHyperscanSet* set, std::size_t scratch, FSetCollect& collect, std::size_t size,
                  std::size_t longest) {
    collect.Offset = collect.From;
    const std::size_t end = std::min(size, collect.To + (longest > 0 ? longest - 1 : 0));
    hs_scan(set->Database, reinterpret_cast<const char*>(collect.Begin + collect.From),
            static_cast<unsigned int>(end - collect.From), 0, set->Scratch[scratch], OnSetMatch, &collect);
}

}  // namespace

std::vector<std::vector<const std::uint8_t*>> SearchHyperscanSet(FHyperscanSet* set, const std::uint8_t* begin,
                                                                 std::size_t size, std::size_t threads) {
    threads = std::clamp<std::size_t>(threads, 1, HyperscanSetThreads);
    const std::size_t rows = set->Lengths.size();
    const std::size_t longest = rows > 0 ? *std::max_element(set->Lengths.begin(), set->Lengths.end()) : 0;
    std::vector<FSetCollect> slices;
    for (std::size_t i = 0; i < threads; ++i) {
        const std::size_t from = size / threads * i, to = i + 1 == threads ? size : size / threads * (i + 1);
        slices.push_back({set, begin, 0, from, to, std::vector<std::vector<std::size_t>>(rows)});
    }
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < threads; ++i)
        workers.emplace_back([&, i] { ScanSetSlice(set, i, slices[i], size, longest); });
    ScanSetSlice(set, 0, slices[0], size, longest);
    for (std::thread& worker : workers) worker.join();
    // The region search's rule over all occurrences: the next match starts
    // past the last one taken.
    std::vector<std::vector<const std::uint8_t*>> matches(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t next = 0;
        for (const FSetCollect& slice : slices) {
            for (const std::size_t start : slice.Starts[r]) {
                if (start < next) continue;
                matches[r].push_back(begin + start);
                next = start + set->Lengths[r];
            }
        }
    }
    return matches;
}
