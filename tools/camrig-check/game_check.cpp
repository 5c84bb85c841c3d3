#include "tools/camrig-check/game_check.h"


#include "hooks/hook_table.h"
#include "hooks/pattern_overrides.h"
#include "tools/camrig-check/code_search.h"
#include "tools/camrig-check/row_features.h"
#include "tools/camrig-check/sha256.h"

namespace {

bool IsCallSiteRow(const std::string& name) { return name == CameraTickPattern.Name; }

FPatternSearch Search(std::span<const FCodeView> code, const BytePattern& pattern, bool callSite) {
    FPatternSearch search;
    search.Matches = FindInCode(code, pattern);
    search.Status = search.Matches.empty()       ? ERowStatus::Missing
                    : search.Matches.size() == 1 ? ERowStatus::Found
                                                 : ERowStatus::Ambiguous;
    if (callSite && !search.Matches.empty()) search.CallTarget = DecodeCallAt(code, search.Matches.front(), CameraTickCallElement);
    return search;
}

std::string CodeDigest(FileBytes file, const FExecutableImage& image) {
    FSha256 hash;
    for (const FCodeSection& s : image.CodeSections) hash.Update(file.subspan(s.FileOffset, s.Size));
    return HexDigest(hash.Finish());
}

// A config value on one line: a long pattern is written over several lines
// (the config reader joins them with line breaks).
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!blank) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

FGameCheck CheckGame(const std::string& path, FileBytes file, const FExecutableImage& image,
                     const std::vector<FPatternOverride>& overrides) {
    FGameCheck check;
    check.File = path;
    check.Size = file.size();
    check.Format = image.Format;
    check.TimeStamp = image.TimeStamp;
    check.Sha256 = Sha256Hex(file);
    check.CodeSha256 = CodeDigest(file, image);
    const std::vector<FCodeView> code = CodeViews(file, image);

    std::vector<FDoctorRow> doctorRows;
    std::vector<std::size_t> doctored;
    for (const FHookPattern& row : HookPatterns) {
        FRowCheck r;
        r.Name = row.Name;
        r.Pattern = row.Text;
        r.Features = RowFeatures(r.Name);
        const bool callSite = IsCallSiteRow(r.Name);
        const BytePattern pattern = ParsePattern(row.Text);
        r.Search = Search(code, pattern, callSite);
        if (r.Search.Status == ERowStatus::Missing) {
            doctorRows.push_back({pattern, callSite ? std::optional<std::size_t>(CameraTickCallElement) : std::nullopt});
            doctored.push_back(check.Rows.size());
        }
        for (const FPatternOverride& given : overrides) {
            if (given.Row != check.Rows.size()) continue;
            FOverrideCheck o;
            o.Text = OneLine(given.Text);
            o.ParseError = given.Error;
            if (o.ParseError.empty() && r.Search.Status == ERowStatus::Missing) {
                o.Used = true;
                o.Search = Search(code, given.Pattern, callSite);
            }
            r.Override = std::move(o);
        }
        check.Rows.push_back(std::move(r));
    }
    std::vector<FDiagnosis> diagnoses = DiagnoseRows(code, doctorRows);
    for (std::size_t i = 0; i < doctored.size(); ++i) {
        // A proposal the plug-in would refuse in the config is none (for
        // CameraTick, one whose call byte differs).
        for (FCandidate& c : diagnoses[i].Candidates) {
            if (c.Proposal.empty()) continue;
            const FPatternOverride accepted = ReadPatternOverride(doctored[i], FormatPattern(c.Proposal));
            if (accepted.Error.empty()) continue;
            c.Note = "the config would refuse it: " + accepted.Error;
            c.Proposal.clear();
            c.ProposalMatches = 0;
        }
        check.Rows[doctored[i]].Diagnosis = std::move(diagnoses[i]);
    }
    for (const FRowCheck& r : check.Rows) {
        if (r.Effective().Status == ERowStatus::Found) ++check.Found;
    }
    return check;
}

int GameCheckExitCode(const FGameCheck& check) { return check.Found == check.Rows.size() ? 0 : 1; }
