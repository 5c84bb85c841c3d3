// A quiet look for a pattern in the main module, for the installer's later
// looks: a row's search lines go into the log only once the row is there.
#pragma once

#include <vector>

#include "hooks/byte_pattern.h"

// True when FindPattern would find a match now: the same regions (committed
// and readable regions of the main module), the same search, no log line.
bool MainModuleHolds(const BytePattern& pattern);

// The matches FindPattern would return now (those of the first region that
// has any), without a log line.
std::vector<void*> MainModuleMatches(const BytePattern& pattern);
