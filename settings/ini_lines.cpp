#include "settings/ini_lines.h"

#include <INIReader.h>

#include <algorithm>
#include <cstring>

namespace {

// The parser's limits on names: a section is cut to this many characters, and
// so is the key name that a continuation line adds to.
constexpr std::size_t kNameLimit = 49;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Where one of stops, or an inline comment (';' after a blank), begins; the
// end of text when neither does.
std::size_t FindStopOrComment(const std::string& text, std::size_t from, const char* stops) {
    bool afterBlank = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (std::strchr(stops, c) != nullptr && c != '\0') return i;
        if (afterBlank && c == ';') return i;
        afterBlank = IsBlank(c);
    }
    return text.size();
}

class FIniScanner {
public:
    void Read(const std::string& piece, bool restOfLongLine, int number) {
        FIniLine line;
        line.Number = number;
        line.RestOfLongLine = restOfLongLine;
        line.Section = section_;
        const bool indented = !piece.empty() && IsBlank(piece[0]);
        const std::string text = Trim(piece);
        line.Text = text;

        if (text.empty()) {
            line.Kind = EIniLine::Blank;
        } else if (text[0] == ';' || text[0] == '#') {
            line.Kind = EIniLine::Comment;
        } else if (!previousKey_.empty() && indented) {
            line.Kind = EIniLine::Continuation;
            line.Name = previousKey_;
            line.KeyLine = previousKeyLine_;
            line.Value = Trim(text.substr(0, FindStopOrComment(text, 0, "")));
        } else if (text[0] == '[') {
            const std::size_t close = FindStopOrComment(text, 1, "]");
            if (close < text.size() && text[close] == ']') {
                line.Kind = EIniLine::Section;
                section_ = text.substr(1, close - 1).substr(0, kNameLimit);
                line.Section = section_;
                previousKey_.clear();
            } else {
                line.Kind = EIniLine::UnclosedSection;
            }
        } else {
            const std::size_t equals = FindStopOrComment(text, 0, "=:");
            if (equals < text.size() && (text[equals] == '=' || text[equals] == ':')) {
                line.Kind = EIniLine::Key;
                line.Name = Trim(text.substr(0, equals));
                const std::size_t end = FindStopOrComment(text, equals + 1, "");
                line.Value = Trim(text.substr(equals + 1, end - equals - 1));
                previousKey_ = line.Name.substr(0, kNameLimit);
                previousKeyLine_ = number;
            } else {
                line.Kind = EIniLine::NotIni;
            }
        }
        lines_.push_back(std::move(line));
    }

    std::vector<FIniLine> Take() { return std::move(lines_); }

private:
    std::vector<FIniLine> lines_;
    std::string section_;
    std::string previousKey_;
    int previousKeyLine_ = 0;
};

}  // namespace

std::vector<FIniLine> ScanIniText(std::string_view text) {
    // Read as the parser reads: in pieces of at most 199 characters, each
    // ending at a line end or where the piece is full.
    FIniScanner scanner;
    int number = 1;
    bool midLine = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t length = std::min(end == std::string_view::npos ? text.size() - at : end + 1 - at,
                                            kIniLinePiece);
        const std::string piece(text.substr(at, length));
        at += length;
        scanner.Read(piece, midLine, number);
        midLine = piece.back() != '\n';
        if (!midLine) ++number;
    }
    return scanner.Take();
}

// inih up to release 55 reads an over-long line in pieces, each a line of its
// own, as the file format has it; later releases (the one the Windows build
// links) refuse such a line and the file with it. Asked of the parser itself.
bool ParserReadsLongLinesInPieces() {
    static const bool inPieces = [] {
        // The rest of the line is indented: read in pieces, it continues k.
        const std::string file = "[s]\nk = " + std::string(kIniLinePiece - 4, 'x') + "   y\n";
        return INIReader(file.data(), file.size()).ParseError() == 0;
    }();
    return inPieces;
}
