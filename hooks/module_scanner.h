// Finds byte patterns in the host's main module, region by region, and decodes
// the relative call inside a match.
#pragma once

#include <span>
#include <vector>

#include "hooks/byte_pattern.h"
#include "hooks/hook_table.h"

// The first module of the process (the executable image), or null. Cached
// after the first success.
void* GetMainModuleBase();

// The matches of the first region of the main module that has any, ascending.
std::vector<void*> FindPattern(BytePattern pattern);

// The target of the 5-byte relative call 14 bytes into the first match, or null.
void* FindCallTarget(BytePattern pattern);

// Searches the main module once for the patterns of all the rows given (a
// text that does not parse is left out), in one pass. Until ForgetModuleScan,
// the first FindPattern (or FindCallTarget) of each such pattern is answered
// from that pass with the very lines and matches a search of its own would
// give; any other pattern, and the same one asked again, is searched afresh.
// Nothing is prepared when the pass fails (out of memory): every row then
// searches on its own.
void PrepareModuleScan(std::span<const FHookPattern> rows);
void ForgetModuleScan();
