#include "tools/camrig-check/executable/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint64_t NewHeaderPointer = 0x3C;
constexpr std::uint64_t CoffHeaderSize = 20;
constexpr std::uint64_t SectionHeaderSize = 40;
constexpr std::uint16_t MachineX64 = 0x8664;
constexpr std::uint16_t Pe32PlusMagic = 0x20B;
constexpr std::uint16_t Pe32Magic = 0x10B;
constexpr std::uint32_t SectionExecutes = 0x20000000;

// A section name is up to eight bytes, NUL-padded; anything unprintable is
// shown as '?' so a hostile name cannot write control codes to a terminal.
std::string SectionName(FileBytes file, std::uint64_t header) {
    std::string name;
    for (std::uint64_t i = 0; i < 8 && file[header + i] != 0; ++i) {
        const std::uint8_t c = file[header + i];
        name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return "section " + (name.empty() ? std::string("(unnamed)") : name);
}

}  // namespace

FImageRead ReadPeImage(FileBytes file) {
    std::uint32_t peOffset = 0;
    if (!ReadLe(file, NewHeaderPointer, peOffset)) return RefuseImage("PE: the file ends inside its DOS header");
    std::uint32_t signature = 0;
    if (!ReadLe(file, peOffset, signature)) {
        return RefuseImage("PE: the PE header offset " + HexNumber(peOffset) + " lies past the end of the file");
    }
    if (signature != 0x00004550) return RefuseImage("PE: no \"PE\\0\\0\" signature at " + HexNumber(peOffset));

    const std::uint64_t coff = std::uint64_t{peOffset} + 4;
    if (!InFile(file, coff, CoffHeaderSize)) return RefuseImage("PE: the file ends inside its COFF header");
    std::uint16_t machine = 0, sectionCount = 0, optionalSize = 0;
    std::uint32_t timeStamp = 0;
    ReadLe(file, coff, machine);
    ReadLe(file, coff + 2, sectionCount);
    ReadLe(file, coff + 4, timeStamp);
    ReadLe(file, coff + 16, optionalSize);
    if (machine != MachineX64) return RefuseImage("PE: machine " + HexNumber(machine) + " is not x86-64 (0x8664)");

    const std::uint64_t optional = coff + CoffHeaderSize;
    std::uint16_t magic = 0;
    if (optionalSize < 2 || !InFile(file, optional, optionalSize) || !ReadLe(file, optional, magic)) {
        return RefuseImage("PE: the optional header (" + std::to_string(optionalSize) + " bytes) is missing or runs "
                      "past the end of the file");
    }
    if (magic == Pe32Magic) return RefuseImage("PE: a 32-bit (PE32) image; only PE32+ is read");
    if (magic != Pe32PlusMagic) return RefuseImage("PE: optional header magic " + HexNumber(magic) + " is not PE32+ (0x20b)");

    const std::uint64_t table = optional + optionalSize;
    if (sectionCount == 0) return RefuseImage("PE: the image has no sections");
    if (!InFile(file, table, std::uint64_t{sectionCount} * SectionHeaderSize)) {
        return RefuseImage("PE: the section table (" + std::to_string(sectionCount) +
                      " sections) runs past the end of the file");
    }

    FExecutableImage image;
    image.Format = EExecutableFormat::Pe32Plus;
    image.TimeStamp = timeStamp;
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t header = table + i * SectionHeaderSize;
        std::uint32_t virtualSize = 0, rva = 0, rawSize = 0, rawOffset = 0, flags = 0;
        ReadLe(file, header + 8, virtualSize);
        ReadLe(file, header + 12, rva);
        ReadLe(file, header + 16, rawSize);
        ReadLe(file, header + 20, rawOffset);
        ReadLe(file, header + 36, flags);
        if ((flags & SectionExecutes) == 0) continue;
        const std::string name = SectionName(file, header);
        // The loader maps the smaller of the two sizes from the file and
        // zero-fills the rest; a virtual size of 0 means the raw size.
        const std::uint32_t mapped = virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
        if (!InFile(file, rawOffset, mapped)) {
            return RefuseImage("PE: " + name + ": its bytes (" + HexNumber(mapped) + " at file offset " + HexNumber(rawOffset) +
                          ") run past the end of the file (" + HexNumber(file.size()) + " bytes)");
        }
        if (mapped == 0) continue;
        image.CodeSections.push_back({name, rva, rawOffset, mapped});
    }
    return FinishImage(std::move(image), "PE: no executable section with bytes in the file");
}
