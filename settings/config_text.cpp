#include "settings/config_text.h"

#include <cstddef>
#include <cstdio>

namespace {

// A text-mode read on Windows ends at a Ctrl-Z.
constexpr char kEndOfText = '\x1A';

int LineAt(std::string_view text, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

// What a Windows text-mode read makes of the text: "\r\n" reads as "\n", and
// nothing after a Ctrl-Z is read.
std::string AsTextMode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kEndOfText) break;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += c;
    }
    return out;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The length of the UTF-8 sequence that starts at, 0 when none does.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(at);
    std::size_t length = 1;
    unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned b = byte(at + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return length;
}

// Where the first byte that breaks UTF-8 stands; npos when none does.
std::size_t FirstNonUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) return i;
        i += length;
    }
    return std::string_view::npos;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// UTF-16 after its byte-order mark, as UTF-8. What cannot be decoded becomes
// U+FFFD and the first such place is noted.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian, FConfigText& text) {
    std::string out;
    out.reserve(bytes.size());
    const auto problem = [&](const std::string& what) {
        if (text.ProblemLine == 0) {
            text.ProblemLine = LineAt(out, out.size());
            text.Problem = what;
        }
        AppendUtf8(out, U'\uFFFD');
    };
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            problem("the lone surrogate " + Hex(static_cast<unsigned>(u), 4) + " is not UTF-16");
        } else {
            AppendUtf8(out, u);
        }
    }
    if (i < bytes.size()) problem("the file ends in half a UTF-16 character");
    return out;
}

}  // namespace

FConfigText DecodeConfigText(std::string_view bytes) {
    FConfigText text;
    // UTF-32's marks begin like UTF-16's, so they are looked for first.
    if (StartsWith(bytes, std::string_view("\xFF\xFE\0\0", 4)) || StartsWith(bytes, std::string_view("\0\0\xFE\xFF", 4))) {
        text.Encoding = EConfigEncoding::NotText;
        text.ProblemLine = 1;
        text.Problem = "a UTF-32 byte-order mark; UTF-32 is not read";
        return text;
    }
    if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
        const bool bigEndian = bytes[0] == '\xFE';
        text.Encoding = bigEndian ? EConfigEncoding::Utf16BE : EConfigEncoding::Utf16LE;
        text.Text = AsTextMode(DecodeUtf16(bytes.substr(2), bigEndian, text));
    } else {
        // The parser would skip the mark too; without it, the scanner and the
        // parser need not know of it.
        if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
        text.Text = AsTextMode(bytes);
        if (const std::size_t bad = FirstNonUtf8(text.Text); bad != std::string_view::npos) {
            text.ProblemLine = LineAt(text.Text, bad);
            text.Problem = "the byte " + Hex(static_cast<unsigned char>(text.Text[bad]), 2) + " is not UTF-8";
        }
    }
    // The parser reads a line only up to a NUL, and no text holds one: such a
    // file is most likely UTF-16 saved without its mark.
    if (const std::size_t nul = text.Text.find('\0'); nul != std::string::npos) {
        text.Encoding = EConfigEncoding::NotText;
        text.ProblemLine = LineAt(text.Text, nul);
        text.Problem = "NUL bytes, which no text holds (UTF-16 saved without its byte-order mark?)";
        text.Text.clear();
    }
    return text;
}

std::string EncodingName(EConfigEncoding encoding) {
    switch (encoding) {
        case EConfigEncoding::Utf16LE: return "UTF-16 (little-endian, with a byte-order mark)";
        case EConfigEncoding::Utf16BE: return "UTF-16 (big-endian, with a byte-order mark)";
        case EConfigEncoding::NotText: return "not text";
        case EConfigEncoding::Utf8: break;
    }
    return "";
}

std::string PrintableText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        const auto byte = static_cast<unsigned char>(text[i]);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            if (byte == '\t') {
                out += '\t';
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                out += escaped;
            }
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}
