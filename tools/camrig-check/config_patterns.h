// The [patterns] section of a config: a pattern text per hook row.
#pragma once

#include <map>
#include <string>

// Row name to pattern text for every row of the hook table that the
// config's [patterns] names; false with the reason when the file cannot be
// read or is rejected as a whole.
bool ReadConfigPatterns(const std::string& path, std::map<std::string, std::string>& patterns, std::string& error);
