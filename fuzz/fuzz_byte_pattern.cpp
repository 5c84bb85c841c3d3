// Any text as a pattern: ParsePattern agrees with a pair-by-pair reading of
// the text, and what parses prints and parses back to the same pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "hooks/byte_pattern.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text's meaning written out longhand: blanks go first, then pairs; a
// "?" anywhere in a pair is the wildcard; otherwise an optional sign and the
// leading hex digits, negated as strtoul does, keep their low byte.
std::optional<BytePattern> Expected(const std::string& text) {
    std::string packed;
    for (char c : text)
        if (!Blank(c)) packed += c;
    BytePattern pattern;
    for (std::size_t i = 0; i + 1 < packed.size(); i += 2) {
        const char a = packed[i], b = packed[i + 1];
        if (a == '?' || b == '?') {
            pattern.push_back(PatternWildcard);
        } else if (Hex(a) >= 0) {
            pattern.push_back(static_cast<std::uint16_t>(Hex(b) >= 0 ? Hex(a) * 16 + Hex(b) : Hex(a)));
        } else if ((a == '+' || a == '-') && Hex(b) >= 0) {
            const unsigned value = a == '-' ? 0u - static_cast<unsigned>(Hex(b)) : static_cast<unsigned>(Hex(b));
            pattern.push_back(static_cast<std::uint16_t>(value & 0xFF));
        } else {
            return std::nullopt;
        }
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<BytePattern> expected = Expected(text);
    BytePattern parsed;
    try {
        parsed = ParsePattern(text);
    } catch (const std::invalid_argument&) {
        if (expected) std::abort();  // refused a text that is well formed
        return 0;
    }
    if (!expected || parsed != *expected) std::abort();

    const std::string printed = FormatPattern(parsed);
    if (printed.size() != parsed.size() * 3) std::abort();
    if (ParsePattern(printed) != parsed) std::abort();
    return 0;
}
