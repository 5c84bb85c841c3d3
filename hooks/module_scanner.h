// Finds byte patterns in the host's main module, region by region, and decodes
// the relative call inside a match.
#pragma once

#include <vector>

#include "hooks/byte_pattern.h"

// The first module of the process (the executable image), or null. Cached
// after the first success.
void* GetMainModuleBase();

// The matches of the first region of the main module that has any, ascending.
std::vector<void*> FindPattern(BytePattern pattern);

// The target of the 5-byte relative call 14 bytes into the first match, or null.
void* FindCallTarget(BytePattern pattern);
