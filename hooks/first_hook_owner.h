// Another mod or an overlay may have detoured a host function before camrig:
// its first instruction then jumps into that other module. camrig's detour
// goes in all the same (the engine relocates the jump into the trampoline,
// so both run); the log names who was there first.
#pragma once

#include <cstddef>
#include <string>

// The file name of the module the code at target jumps into, following up to
// a few jumps through memory that belongs to no module (another engine's
// relay); empty when target does not start with a jump out of the main module.
std::string FirstHookOwner(const void* target);

// The length of the jump other engines write that starts at target: 5 for
// jmp rel32, 14 for jmp [rip+0] followed by its address, 6 for a jmp through
// an address elsewhere; 0 for anything else.
std::size_t OtherEnginesJumpLength(const void* target);

// Writes "NAME was hooked first by MODULE ..." when FirstHookOwner names one.
void NoteFirstHookOwner(const char* name, const void* target);
