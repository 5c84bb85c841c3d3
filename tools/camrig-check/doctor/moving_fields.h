// Which bytes of a stretch of machine code the next build of the game will
// likely change although the code is the same: the addresses and
// displacements the linker fills in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes code[0, size) as x86-64 instructions from its first byte and marks,
// in the returned flags, the bytes of RIP-relative displacements, of 32-bit
// relative branch and call targets and of 64-bit immediates (absolute
// addresses). Decoding stops at the first byte that starts no instruction or
// at an instruction that runs past the end; later bytes stay unmarked.
std::vector<bool> MovingFields(const std::uint8_t* code, std::size_t size);

// The length of the x86-64 instruction at code[0, size), or 0 when none
// decodes there.
std::size_t InstructionLength(const std::uint8_t* code, std::size_t size);
