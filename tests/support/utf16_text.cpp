/*
 * Turns UTF-8 test text into UTF-16 bytes in either byte order. Utf16Bytes decodes the text to
 * code points first, then writes them unit by unit through Put, which alone knows the byte order.
 */
#include "tests/support/utf16_text.h"

#include <stdexcept>

namespace {

// The code points of well-formed UTF-8; anything else is the test's mistake.
std::u32string CodePoints(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > utf8.size()) throw std::invalid_argument("cut UTF-8 sequence");
        // Keeps the lead byte's payload: for E2 82 AC the mask is 0x0F, leaving 2, and the loop
        // builds 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += c;
        i += length;
    }
    return out;
}

void Put(std::string& out, char16_t unit, EByteOrder order) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += order == EByteOrder::Big ? high : low;
    out += order == EByteOrder::Big ? low : high;
}

}  // namespace

std::string Utf16Bytes(std::string_view utf8, EByteOrder order, bool crlf, bool mark) {
    std::string out;
    if (mark) Put(out, 0xFEFF, order);
    for (const char32_t c : CodePoints(utf8)) {
        // The text should use bare "\n"; an existing "\r" is written as well.
        if (c == U'\n' && crlf) Put(out, u'\r', order);
        if (c >= 0x10000) {
            // A surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            Put(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), order);
            Put(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), order);
        } else {
            Put(out, static_cast<char16_t>(c), order);
        }
    }
    return out;
}
