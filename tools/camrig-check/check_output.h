// The build check written out: as lines for a player to paste, and as one
// JSON object for programs.
#pragma once

#include <string>

#include "tools/camrig-check/game_check.h"

std::string GameCheckText(const FGameCheck& check);
std::string GameCheckJson(const FGameCheck& check);

// The JSON object for a file the check cannot read.
std::string UnreadableJson(const std::string& path, const std::string& reason);

// "7 of 8 hooks found; lost: ...".
std::string Verdict(const FGameCheck& check);

// A pattern as the config takes it: "48 8b ?? ..." without the trailing blank.
std::string PatternText(const BytePattern& pattern);
