/*
 * Converts pattern text into the 16-bit elements the search works on, and back into text for the
 * log. Parsing strips blanks before it pairs characters, so "0F10 41" and "0F 10 41" give the same
 * three elements.
 */
#include "hooks/byte_pattern.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// The C locale's white space, independent of whatever locale the host set.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

BytePattern ParsePattern(std::string text) {
    std::erase_if(text, IsBlank);
    BytePattern pattern;
    pattern.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const char pair[3] = {text[i], text[i + 1], '\0'};
        // Tested before the hex conversion. One question mark is enough: "4?" ignores the whole
        // byte, not just its low half.
        if (pair[0] == '?' || pair[1] == '?') {
            pattern.push_back(PatternWildcard);
            continue;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair, &end, 16);
        if (end == pair) {
            throw std::invalid_argument(std::string("not a hex byte: ") + pair);
        }
        pattern.push_back(static_cast<std::uint16_t>(value & 0xFF));
    }
    return pattern;
}

std::string FormatPattern(const BytePattern& pattern) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(pattern.size() * 3);
    for (std::uint16_t element : pattern) {
        // A zero high byte means no bit is ignored, which also keeps element >> 4 within Digits:
        // 0x008B prints as "8b".
        if (element <= 0x00FF) {
            text += Digits[element >> 4];
            text += Digits[element & 0xF];
        } else {
            text += "??";
        }
        text += ' ';
    }
    return text;
}
