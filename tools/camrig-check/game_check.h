// The build check: the hook table's rows searched in a game's executable,
// the doctor's candidates for the missing ones, and the file's fingerprint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hooks/pattern_overrides.h"
#include "tools/camrig-check/executable/executable_image.h"
#include "tools/camrig-check/doctor/pattern_doctor.h"

enum class ERowStatus { Found, Ambiguous, Missing };

// Where one pattern lies in the code.
struct FPatternSearch {
    ERowStatus Status = ERowStatus::Missing;
    std::vector<std::uint64_t> Matches;       // RVAs, ascending; the plug-in takes the first
    std::optional<std::uint64_t> CallTarget;  // the call-site row: where its call leads
};

// A config's pattern for a row, checked as the plug-in would use it: only
// when the row's own pattern is missing.
struct FOverrideCheck {
    std::string Text;
    std::string ParseError;  // why the plug-in cannot use it; empty when it can
    bool Used = false;       // tried, because the row's own pattern is missing
    FPatternSearch Search;   // when used
};

struct FRowCheck {
    std::string Name;
    std::string Pattern;  // the row's pattern as the plug-in carries it
    FPatternSearch Search;
    std::vector<std::string> Features;
    std::optional<FDiagnosis> Diagnosis;  // when the row's own pattern is missing
    std::optional<FOverrideCheck> Override;

    // What the plug-in ends up with: the config's pattern when it was used.
    const FPatternSearch& Effective() const { return Override && Override->Used ? Override->Search : Search; }
};

struct FGameCheck {
    std::string File;
    std::uint64_t Size = 0;
    EExecutableFormat Format = EExecutableFormat::Pe32Plus;
    std::optional<std::uint32_t> TimeStamp;
    std::string Sha256, CodeSha256;
    std::vector<FRowCheck> Rows;
    std::size_t Found = 0;  // rows the plug-in finds exactly once
};

// Checks every row of the hook table in the file, with the config's
// [patterns] as the plug-in reads them.
FGameCheck CheckGame(const std::string& path, FileBytes file, const FExecutableImage& image,
                     const std::vector<FPatternOverride>& overrides);

// 0 every row found once, 1 otherwise.
int GameCheckExitCode(const FGameCheck& check);
