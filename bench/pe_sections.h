// Reading the section table of a PE image (a Windows DLL or executable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of every executable section of a 64-bit x86 PE file, in the
// order of its section table; empty when the file is not one or has none.
std::vector<std::uint8_t> ReadPeCode(const std::string& path);
