// Patterns config.ini's [patterns] section gives for the hook table's rows,
// tried for a row when its built-in pattern is not found (a game update moved
// its bytes). They are read at start: the installer runs once.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "hooks/byte_pattern.h"

struct FPatternOverride {
    std::size_t Row = 0;   // index into HookPatterns
    std::string Text;      // as written
    BytePattern Pattern;   // empty when Error is set
    std::string Error;     // why it cannot be used; empty when it can
};

// Checks one text as a pattern for a row: hex pairs or wildcards only, at
// least one whole byte to match, and for CameraTick the call instruction at
// its place. Fills the record's Pattern or its Error.
FPatternOverride ReadPatternOverride(std::size_t row, std::string text);

// What became of a start-up override.
enum class EOverrideUse : int {
    NotLooked,  // the installer has not come to its row (or never runs: camrig-check)
    NotNeeded,  // the row's built-in pattern was found
    Used,       // the built-in pattern was not found, this one was
    NotFound,   // tried, and not found either
};

// The overrides of the process's first load, one per row the section names.
// Set once, before the installer starts; read-only afterwards.
void SetStartupPatternOverrides(std::vector<FPatternOverride> overrides);
const std::vector<FPatternOverride>& StartupPatternOverrides();
// The start-up override for a row, or null.
const FPatternOverride* StartupPatternOverride(std::size_t row);

// Written by the installer, read by the settings report on another thread.
void SetPatternOverrideUse(std::size_t row, EOverrideUse use);
EOverrideUse PatternOverrideUse(std::size_t row);
