// config.ini line by line, the way the parser sees it: which lines are
// sections, keys, continuations, comments or errors, and under which section.
// The settings report reads the text a second time through this only to learn
// line numbers and what is wrong on a line; the values come from the parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class EIniLine {
    Blank,            // nothing but blanks: the parser takes it for a comment
    Comment,          // ';' or '#' first
    Section,          // "[name]"
    Key,              // "name = value" or "name : value"
    Continuation,     // indented text after a key: more of that key's value
    UnclosedSection,  // '[' without a ']'
    NotIni,           // none of the above: the whole file is rejected
};

struct FIniLine {
    int Number = 0;            // the line in the file, from 1
    EIniLine Kind = EIniLine::Blank;
    std::string Section;       // the section in force; empty before the first header
    std::string Name;          // a key's name, or the key a continuation extends
    std::string Value;         // a key's value or a continuation's text, trimmed
    std::string Text;          // the line as the parser read it, trimmed
    int KeyLine = 0;           // a continuation's key line
    bool RestOfLongLine = false;  // the part of an over-long line the parser reads as a line of its own
};

// Lines longer than this are read in pieces of this many characters.
inline constexpr std::size_t kIniLinePiece = 199;

// Every line the parser reads in the text it is given (a decoded config file,
// without its byte-order mark).
std::vector<FIniLine> ScanIniText(std::string_view text);

// Whether the linked parser reads an over-long line in pieces (inih up to 55)
// or refuses it and the file with it (later releases).
bool ParserReadsLongLinesInPieces();
