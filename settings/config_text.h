// config.ini's bytes turned into the text the INI parser reads. Notepad's
// "Unicode" and PowerShell 5's '>' write UTF-16 with a byte-order mark; such a
// file is read as its text, exactly as the same text saved as UTF-8. Line ends
// and the end of the text are taken as a Windows text-mode read takes them, on
// every system, so both builds parse a file alike.
#pragma once

#include <string>
#include <string_view>

enum class EConfigEncoding {
    Utf8,     // UTF-8 or plain ASCII, with or without its byte-order mark
    Utf16LE,  // with its byte-order mark
    Utf16BE,  // with its byte-order mark
    NotText,  // NUL bytes, or UTF-32: nothing for the parser
};

struct FConfigText {
    EConfigEncoding Encoding = EConfigEncoding::Utf8;
    std::string Text;  // UTF-8 for the parser (bytes as they are when they are not UTF-8)
    // The first line whose bytes break the encoding, and how; 0 when none does.
    // For NotText, why the file is no text.
    int ProblemLine = 0;
    std::string Problem;
};

FConfigText DecodeConfigText(std::string_view bytes);

// "UTF-16 (little-endian, with a byte-order mark)"; empty for UTF-8, which
// needs no mention.
std::string EncodingName(EConfigEncoding encoding);

// Text fit for a log line: bytes that are not UTF-8, and control characters
// other than the tab, written as \xNN.
std::string PrintableText(std::string_view text);
