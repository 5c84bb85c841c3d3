/*
 * Builds the JSON form of a build check by appending text, from the file's fingerprint down
 * through its rows to each row's candidates. Text that may hold any character goes through Quoted,
 * while hashes and status words are put between quotes as they are. A value that is absent mostly
 * leaves its key out, but a candidate without a proposal has a null pattern and a row without a
 * diagnosis an empty candidates list. Each result is one object on one line, ended by a newline.
 */
#include <cstdio>

#include "tools/camrig-check/check_output.h"

namespace {

// Escapes only what JSON forbids inside a string, and 0x7F as well. Bytes from 0x80 up pass
// through unchanged, so the output is valid UTF-8 only when the input is.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for
        // control characters below; the cast keeps it at 195.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

template <class T>
std::string Numbers(const std::vector<T>& values) {
    std::string out = "[";
    // The separator goes before each element but the first, so 3 and 7 give [3, 7] and an empty
    // list gives [].
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::string Strings(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + Quoted(values[i]);
    return out + "]";
}

const char* StatusWord(ERowStatus status) {
    switch (status) {
        case ERowStatus::Found:
            return "found";
        case ERowStatus::Ambiguous:
            return "ambiguous";
        case ERowStatus::Missing:
            return "missing";
    }
    return "missing";
}

std::string Candidate(const FCandidate& c) {
    // Addresses are written in decimal, since JSON has no hexadecimal numbers: RVA 0x1000 appears
    // as 4096.
    std::string out = "{\"rva\": " + std::to_string(c.Rva) + ", \"distance\": " + std::to_string(c.Distance) +
                      ", \"differing\": " + Numbers(c.Differing) + ", \"pattern\": ";
    out += c.Proposal.empty() ? "null" : Quoted(PatternText(c.Proposal));
    // Both no match and several matches give false here; pattern_matches tells the two apart.
    out += ", \"unique\": " + std::string(c.ProposalMatches == 1 ? "true" : "false");
    out += ", \"pattern_matches\": " + std::to_string(c.ProposalMatches);
    if (!c.Note.empty()) out += ", \"note\": " + Quoted(c.Note);
    return out + "}";
}

std::string Row(const FRowCheck& r) {
    // Status, matches and call target come from the config's pattern when that one was used, while
    // "pattern" still shows the row's own. A row can therefore be "found" and list candidates too,
    // because the diagnosis belongs to its own pattern.
    const FPatternSearch& effective = r.Effective();
    std::string out = "{\"name\": " + Quoted(r.Name) + ", \"pattern\": " + Quoted(r.Pattern) +
                      ", \"status\": \"" + StatusWord(effective.Status) + "\", \"matches\": " +
                      Numbers(effective.Matches);
    if (effective.CallTarget) out += ", \"call_target\": " + std::to_string(*effective.CallTarget);
    out += ", \"features\": " + Strings(r.Features) + ", \"candidates\": [";
    if (r.Diagnosis) {
        for (std::size_t i = 0; i < r.Diagnosis->Candidates.size(); ++i) {
            out += (i ? ", " : "") + Candidate(r.Diagnosis->Candidates[i]);
        }
    }
    out += "]";
    if (r.Override) {
        const FOverrideCheck& o = *r.Override;
        out += ", \"config_pattern\": {\"pattern\": " + Quoted(o.Text) + ", \"parses\": " +
               (o.ParseError.empty() ? "true" : "false") + ", \"used\": " + (o.Used ? "true" : "false");
        if (!o.ParseError.empty()) out += ", \"error\": " + Quoted(o.ParseError);
        // Without a search the status would only be the default "missing", so it is written just
        // for a pattern that was tried.
        if (o.Used) out += ", \"status\": \"" + std::string(StatusWord(o.Search.Status)) + "\"";
        out += "}";
    }
    return out + "}";
}

}  // namespace

std::string GameCheckJson(const FGameCheck& check) {
    std::string out = "{\"file\": " + Quoted(check.File) + ", \"format\": \"" +
                      (check.Format == EExecutableFormat::Pe32Plus ? "pe32+" : "elf64") +
                      "\", \"size\": " + std::to_string(check.Size);
    if (check.TimeStamp) out += ", \"time_stamp\": " + std::to_string(*check.TimeStamp);
    out += ", \"sha256\": \"" + check.Sha256 + "\", \"code_sha256\": \"" + check.CodeSha256 + "\", \"rows\": [";
    for (std::size_t i = 0; i < check.Rows.size(); ++i) out += (i ? ", " : "") + Row(check.Rows[i]);
    out += "], \"found\": " + std::to_string(check.Found) + ", \"total\": " + std::to_string(check.Rows.size()) +
           ", \"verdict\": " + Quoted(Verdict(check)) + "}\n";
    return out;
}

std::string UnreadableJson(const std::string& path, const std::string& reason) {
    return "{\"file\": " + Quoted(path) + ", \"error\": " + Quoted(reason) + "}\n";
}
