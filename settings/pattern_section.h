// config.ini's [patterns]: a byte pattern per hook table row, for a game
// build whose code no longer carries a row's built-in pattern.
#pragma once

#include <vector>

#include "hooks/pattern_overrides.h"

class INIReader;

inline constexpr const char* kPatternsSection = "patterns";

// One entry per row the section names, in table order, each checked.
std::vector<FPatternOverride> ReadPatternSection(const INIReader& ini);
