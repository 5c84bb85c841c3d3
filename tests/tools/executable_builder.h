// Small executables made as bytes, for the build check's tests: a PE32+ and
// an ELF64 file around a given block of code.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Where the code lands in the images below.
inline constexpr std::uint64_t PeCodeRva = 0x1000;
inline constexpr std::uint64_t PeCodeFileOffset = 0x400;
inline constexpr std::uint64_t ElfCodeRva = 0x1000;
inline constexpr std::uint64_t ElfCodeFileOffset = 0x1000;
inline constexpr std::uint32_t PeTimeStamp = 0x5F5E1000;

// One executable .text section holding code, then a .data section that is
// not searched.
Bytes MakePe(const Bytes& code);
// A read-only segment for the headers at address 0x400000 and one
// read-execute segment with the code 0x1000 above it.
Bytes MakeElf(const Bytes& code);

void PutLe(Bytes& bytes, std::size_t at, std::uint64_t value, int width);
