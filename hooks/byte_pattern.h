// Byte patterns: each element's low byte is the expected value, its high byte
// the mask of bits to ignore (0xFF00 is the whole-byte wildcard).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using BytePattern = std::vector<std::uint16_t>;

inline constexpr std::uint16_t PatternWildcard = 0xFF00;

// Hex pairs, "?" in a pair for a wildcard, whitespace anywhere. Throws
// std::invalid_argument for a pair that is neither.
BytePattern ParsePattern(std::string text);

// "4d 8b ?? " form: lower case, one blank after every element.
std::string FormatPattern(const BytePattern& pattern);
