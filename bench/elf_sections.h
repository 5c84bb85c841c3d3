// Reading the section headers of an ELF file.
#pragma once

#include <cstdint>
#include <string>

// File offset and size of the named section (one with bytes in the file) of a
// 64-bit little-endian ELF file; false when the file is not one or has no such
// section.
bool FindElfSection(const std::string& path, const char* name, std::uint64_t& offset, std::uint64_t& size);

// Value (for a position-independent file: offset from the load base) of the
// named symbol in the file's full symbol table; false when it has none.
bool FindElfSymbol(const std::string& path, const char* name, std::uint64_t& value);
