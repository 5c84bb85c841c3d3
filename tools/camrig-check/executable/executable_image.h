// What the build check needs of an executable file: its format, its time
// stamp where it has one, and where its code lies in the file and in the
// loaded image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/camrig-check/executable/file_bytes.h"

enum class EExecutableFormat { Pe32Plus, Elf64 };

// One executable section (PE) or segment (ELF): the bytes the loader maps
// from the file, and where they land.
struct FCodeSection {
    std::string Name;
    std::uint64_t Rva = 0;         // PE: image-relative; ELF: from the lowest loaded segment
    std::uint64_t FileOffset = 0;  // checked: [FileOffset, FileOffset + Size) lies in the file
    std::uint64_t Size = 0;
};

struct FExecutableImage {
    EExecutableFormat Format = EExecutableFormat::Pe32Plus;
    std::optional<std::uint32_t> TimeStamp;  // the PE header's link time
    std::vector<FCodeSection> CodeSections;  // ascending Rva, never overlapping, at least one
};

// An image, or the reason the file is not one this tool reads.
struct FImageRead {
    std::optional<FExecutableImage> Image;
    std::string Error;
};

// Tells PE from ELF by the first bytes and reads the image's layout.
FImageRead ReadExecutableImage(FileBytes file);

const char* FormatName(EExecutableFormat format);

// A refusal with its reason; shared by both readers.
FImageRead RefuseImage(std::string reason);

// "0x1f": how offsets and addresses are written in reasons and reports.
std::string HexNumber(std::uint64_t value);

// Sorts the sections by Rva and refuses empty lists and overlaps; shared by
// both readers.
FImageRead FinishImage(FExecutableImage image, const char* noCodeReason);
