#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tools/camrig-check/check_output.h"

#include "hooks/hook_table.h"

namespace {

std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

std::string WhereFound(const FPatternSearch& search) {
    switch (search.Status) {
        case ERowStatus::Missing:
            return "not found";
        case ERowStatus::Found:
        {
            std::string text = "found once at RVA " + HexNumber(search.Matches.front());
            if (search.CallTarget) text += " (the call site; its call leads to RVA " + HexNumber(*search.CallTarget) + ")";
            return text;
        }
        case ERowStatus::Ambiguous:
        {
            std::vector<std::string> rvas;
            for (std::uint64_t rva : search.Matches) rvas.push_back(HexNumber(rva));
            return "found " + std::to_string(search.Matches.size()) + " times, at RVA " + Join(rvas, ", ") +
                   " (the plug-in takes the first)";
        }
    }
    return {};
}

std::string Positions(const std::vector<std::size_t>& positions) {
    std::vector<std::string> items;
    for (std::size_t p : positions) items.push_back(std::to_string(p));
    return Join(items, ", ");
}

void AppendDiagnosis(std::string& out, const FDiagnosis& d) {
    if (d.Candidates.empty()) {
        out += "  no place in the code within " + std::to_string(d.Limit) + " differences\n";
    } else {
        out += "  closest places (up to " + std::to_string(d.Limit) + " differences):\n";
    }
    for (const FCandidate& c : d.Candidates) {
        out += "    RVA " + HexNumber(c.Rva) + ": " + std::to_string(c.Distance) +
               (c.Distance == 1 ? " difference, at " : " differences, at ") + Positions(c.Differing) + "\n";
        if (c.Proposal.empty()) {
            out += "      no proposal: " + c.Note + "\n";
        } else {
            out += "      proposed: " + PatternText(c.Proposal) +
                   (c.ProposalMatches == 1 ? " (unique in the file)\n"
                                           : " (not unique: " + std::to_string(c.ProposalMatches) +
                                                 " matches in the file; do not use it)\n");
        }
    }
}

std::string TimeStampText(const std::optional<std::uint32_t>& stamp) {
    if (!stamp) return "none (ELF)";
    const std::time_t seconds = *stamp;
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return HexNumber(*stamp) + " (" + when + ")";
}

// "Name = value" cut before the config reader's 200-character line limit:
// an indented line continues the value above it, and the pattern reader
// skips the line breaks.
std::string ConfigLines(const std::string& name, const std::string& pattern) {
    constexpr std::size_t Width = 120;
    std::string out, line = name + " =";
    for (std::size_t at = 0; at < pattern.size();) {
        std::size_t next = pattern.find(' ', at);
        if (next == std::string::npos) next = pattern.size();
        const std::string token = pattern.substr(at, next - at);
        if (line.size() + 1 + token.size() > Width) {
            out += line + "\n";
            line = "   ";
        }
        line += " " + token;
        at = next + 1;
    }
    return out + line + "\n";
}

// The first accepted proposal of every missing row, ready for the config.
std::string PatternsBlock(const FGameCheck& check) {
    std::string block;
    for (const FRowCheck& r : check.Rows) {
        if (!r.Diagnosis) continue;
        for (const FCandidate& c : r.Diagnosis->Candidates) {
            if (c.ProposalMatches != 1) continue;
            block += ConfigLines(r.Name, PatternText(c.Proposal));
            break;
        }
    }
    if (block.empty()) return block;
    return "For the config (camrig\\config.ini), the first unique proposal of each row not found:\n[patterns]\n" +
           block;
}

}  // namespace

std::string PatternText(const BytePattern& pattern) {
    std::string text = FormatPattern(pattern);
    if (!text.empty()) text.pop_back();
    return text;
}

std::string Verdict(const FGameCheck& check) {
    std::vector<std::string> lost, twice;
    bool tickLost = false, othersFound = false;
    for (const FRowCheck& r : check.Rows) {
        const ERowStatus status = r.Effective().Status;
        if (status == ERowStatus::Missing) {
            // Rows share features (the offsets need both CameraTick and
            // Collision): each is named once.
            for (const std::string& feature : r.Features) {
                if (std::find(lost.begin(), lost.end(), feature) == lost.end()) lost.push_back(feature);
            }
            if (r.Name == CameraTickPattern.Name) tickLost = true;
        } else if (r.Name != CameraTickPattern.Name) {
            othersFound = true;
        }
        if (status == ERowStatus::Ambiguous) twice.push_back(r.Name);
    }
    std::string text = std::to_string(check.Found) + " of " + std::to_string(check.Rows.size()) + " hooks found";
    if (!lost.empty()) text += "; lost: " + Join(lost, ", ");
    if (tickLost && othersFound) text += "; without CameraTick the plug-in leaves the other functions alone";
    if (!twice.empty()) text += "; found more than once: " + Join(twice, ", ") + " (the plug-in takes the first match)";
    return text;
}

std::string GameCheckText(const FGameCheck& check) {
    std::string out = "camrig-check: " + check.File + " (" + FormatName(check.Format) + ")\n";
    for (const FRowCheck& r : check.Rows) {
        out += r.Name + ": " + r.Pattern + "\n";
        out += "  " + WhereFound(r.Search) + "\n";
        out += "  features: " + Join(r.Features, ", ") + "\n";
        if (r.Diagnosis) AppendDiagnosis(out, *r.Diagnosis);
        if (r.Override) {
            const FOverrideCheck& o = *r.Override;
            out += "  config pattern: " + o.Text + "\n";
            if (!o.ParseError.empty()) {
                out += "    cannot be used (" + o.ParseError + "): it changes nothing\n";
            } else if (!o.Used) {
                out += "    not used: the row's own pattern is found\n";
            } else {
                out += "    " + WhereFound(o.Search) +
                       (o.Search.Status == ERowStatus::Missing ? "\n" : "; the plug-in uses the config's pattern\n");
            }
        }
    }
    out += PatternsBlock(check);
    out += "size: " + std::to_string(check.Size) + " bytes\n";
    out += "time stamp: " + TimeStampText(check.TimeStamp) + "\n";
    out += "sha256: " + check.Sha256 + "\n";
    out += "code sha256: " + check.CodeSha256 + "\n";
    out += Verdict(check) + "\n";
    return out;
}
