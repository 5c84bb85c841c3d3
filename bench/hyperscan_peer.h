// Hyperscan, the peer the region search is measured beside: one block-mode
// database per byte pattern, the pattern written as a regular expression of
// hex-escaped bytes, "." for a wildcard byte (any byte, HS_FLAG_DOTALL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hooks/byte_pattern.h"

struct FHyperscanPeer;

// The regular expression for the pattern: "\x4d\x8b.\x00...".
std::string PatternRegex(const BytePattern& pattern);

// Compiles the pattern; null with the compiler's message in error.
FHyperscanPeer* CompileHyperscan(const BytePattern& pattern, std::string& error);
void FreeHyperscan(FHyperscanPeer* peer);

// The matches under the region search's rules (ascending, non-overlapping),
// taken from Hyperscan's reports of every match end.
std::vector<const std::uint8_t*> SearchHyperscan(FHyperscanPeer* peer, const std::uint8_t* begin, std::size_t size);

// One database for several patterns (Hyperscan's multi-pattern mode), the
// pattern's index as its id, and a scratch space for each of up to
// HyperscanSetThreads threads.
struct FHyperscanSet;
inline constexpr std::size_t HyperscanSetThreads = 4;

FHyperscanSet* CompileHyperscanSet(const std::vector<BytePattern>& patterns, std::string& error);
void FreeHyperscanSet(FHyperscanSet* set);

// Per pattern, the matches under the region search's rules, from one scan of
// the block, or from `threads` scans of slices of it side by side (each slice
// reaching the longest pattern's length minus one into the next, a match
// counted by the slice its start is in).
std::vector<std::vector<const std::uint8_t*>> SearchHyperscanSet(FHyperscanSet* set, const std::uint8_t* begin,
                                                                 std::size_t size, std::size_t threads = 1);
