// The [patterns] section of a config, read as the plug-in reads it.
#pragma once

#include <string>
#include <vector>

#include "hooks/pattern_overrides.h"

// One entry per row the config's [patterns] names, each checked as the
// plug-in checks it; false with the reason when the file cannot be read or
// is rejected as a whole.
bool ReadConfigPatterns(const std::string& path, std::vector<FPatternOverride>& patterns, std::string& error);
