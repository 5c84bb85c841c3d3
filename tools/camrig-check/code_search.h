// The plug-in's own pattern search run over the code of an executable file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hooks/byte_pattern.h"
#include "tools/camrig-check/executable/executable_image.h"

// One code section's bytes as they lie in the file, and their RVA.
struct FCodeView {
    const std::uint8_t* Bytes = nullptr;
    std::uint64_t Size = 0;
    std::uint64_t Rva = 0;
};

// The code of a file, section by section in ascending RVA.
std::vector<FCodeView> CodeViews(FileBytes file, const FExecutableImage& image);

// Every match of pattern in the code, as RVAs, ascending: per section the
// region search's matches (the plug-in walks the image in ascending order, so
// the first is the one it hooks).
std::vector<std::uint64_t> FindInCode(std::span<const FCodeView> code, const BytePattern& pattern);

// The same for several patterns in one pass over the code (the plug-in's
// start-up search): per pattern, in the order given.
std::vector<std::vector<std::uint64_t>> FindAllInCode(std::span<const FCodeView> code,
                                                      const std::vector<BytePattern>& patterns);

// The RVA the 5-byte relative call `callElement` bytes into a match at rva
// leads to, or nothing when the call lies outside the code.
std::optional<std::uint64_t> DecodeCallAt(std::span<const FCodeView> code, std::uint64_t rva, std::size_t callElement);
