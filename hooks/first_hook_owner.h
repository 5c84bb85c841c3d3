// Another mod or an overlay may have detoured a host function before camrig:
// its first instruction then jumps into that other module. camrig's detour
// goes in all the same (the engine relocates the jump into the trampoline,
// so both run); the log names who was there first.
#pragma once

#include <cstddef>
#include <string>

#include "hooks/byte_pattern.h"

// The file name of the module the code at target jumps into, following up to
// a few jumps through memory that belongs to no module (another engine's
// relay); empty when target does not start with a jump out of the main module.
std::string FirstHookOwner(const void* target);

// The length of the jump other engines write that starts at target: 5 for
// jmp rel32, 14 for jmp [rip+0] followed by its address, 6 for a jmp through
// an address elsewhere; 0 for anything else.
std::size_t OtherEnginesJumpLength(const void* target);

// Another mod that hooked a function first has written its jump over the
// function's first bytes, where a row's pattern begins, and may have filled
// the rest of the last instruction it covered with int3 or nop. The pattern
// with that stretch left open still finds the function; a match counts only
// where the code jumps out into another module and every byte of the stretch
// past the jump is the pattern's own or such a filler. The first such match
// of the search FindPattern makes (quiet: the same search, no log line), or
// null; always null for a pattern too short to spare the stretch.
void* FindHookedByOthers(const BytePattern& pattern, bool quiet);

// Writes "NAME was hooked first by MODULE ..." when FirstHookOwner names one.
void NoteFirstHookOwner(const char* name, const void* target);
