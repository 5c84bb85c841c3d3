// The byte corpora the scanner benchmarks search: fixed-seed noise, and real
// x86-64 machine code lifted from the executable sections of libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hooks/byte_pattern.h"

struct FCorpus {
    std::vector<std::uint8_t> Bytes;
    std::string Source;              // what the bytes are, for the report
    std::size_t SectionSize = 0;     // bytes of real code before repetition (0 for noise)
};

// xorshift-style generator: the same seed gives the same bytes on every machine.
FCorpus MakeRandomCorpus(std::size_t size, std::uint64_t seed);

// size bytes of the .text section of the largest-code library found among the
// usual system locations, the section repeated end to end if it is shorter.
// Throws std::runtime_error when no such library can be read.
FCorpus MakeCodeCorpus(std::size_t size);

// size bytes of the executable sections of the x86-64 Windows DLLs Wine ships
// (code of the kind the plug-in searches, and no part of the anchor table's
// source), file by file in name order. Throws std::runtime_error when there are
// too few.
FCorpus MakeWindowsCodeCorpus(std::size_t size);

// The .text sections of the largest ELF executables and shared libraries in
// /usr/bin and /usr/lib (not the libraries the anchor table was drawn from),
// largest first, end to end up to size bytes (repeated if there is less).
// With size 0: the largest one's section alone. Throws std::runtime_error when
// none can be read.
FCorpus MakeElfCodeCorpus(std::size_t size);

// Writes the pattern's exact bytes at offset; wildcard bytes keep what is there.
void PlantPattern(std::vector<std::uint8_t>& bytes, std::size_t offset, const BytePattern& pattern);
