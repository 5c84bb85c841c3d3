#include "tools/camrig-check/executable/elf_image.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr std::uint64_t ElfHeaderSize = 64;
constexpr std::uint64_t ProgramHeaderSize = 56;
constexpr std::uint16_t MachineX86_64 = 62;
constexpr std::uint32_t LoadSegment = 1;
constexpr std::uint32_t SegmentExecutes = 1;
constexpr std::uint16_t ExtendedCount = 0xFFFF;
constexpr std::uint64_t PageSize = 4096;

struct FSegment {
    std::uint32_t Flags = 0;
    std::uint64_t Offset = 0, Address = 0, FileSize = 0, MemorySize = 0;
};

}  // namespace

FImageRead ReadElfImage(FileBytes file) {
    if (file.size() < ElfHeaderSize) return RefuseImage("ELF: the file ends inside its header");
    if (file[4] != 2) return RefuseImage("ELF: not a 64-bit file (class " + std::to_string(file[4]) + ")");
    if (file[5] != 1) return RefuseImage("ELF: not little-endian");
    std::uint16_t machine = 0, entrySize = 0, count = 0;
    std::uint64_t table = 0;
    ReadLe(file, 18, machine);
    ReadLe(file, 32, table);
    ReadLe(file, 54, entrySize);
    ReadLe(file, 56, count);
    if (machine != MachineX86_64) return RefuseImage("ELF: machine " + std::to_string(machine) + " is not x86-64 (62)");
    if (count == 0) return RefuseImage("ELF: no program headers (not a loadable executable)");
    if (count == ExtendedCount) return RefuseImage("ELF: more than 65534 program headers (not read)");
    if (entrySize < ProgramHeaderSize) {
        return RefuseImage("ELF: program header entries of " + std::to_string(entrySize) + " bytes (at least 56)");
    }
    if (!InFile(file, table, std::uint64_t{count} * entrySize)) {
        return RefuseImage("ELF: the program headers (" + std::to_string(count) + " at " + HexNumber(table) +
                      ") run past the end of the file");
    }

    std::vector<FSegment> loads;
    std::vector<std::uint64_t> indexes;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + i * entrySize;
        std::uint32_t type = 0;
        ReadLe(file, at, type);
        if (type != LoadSegment) continue;
        FSegment s;
        ReadLe(file, at + 4, s.Flags);
        ReadLe(file, at + 8, s.Offset);
        ReadLe(file, at + 16, s.Address);
        ReadLe(file, at + 32, s.FileSize);
        ReadLe(file, at + 40, s.MemorySize);
        loads.push_back(s);
        indexes.push_back(i);
    }
    if (loads.empty()) return RefuseImage("ELF: no loadable segment");
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    for (const FSegment& s : loads) lowest = std::min(lowest, s.Address);
    const std::uint64_t base = lowest & ~(PageSize - 1);

    FExecutableImage image;
    image.Format = EExecutableFormat::Elf64;
    for (std::size_t k = 0; k < loads.size(); ++k) {
        const FSegment& s = loads[k];
        if ((s.Flags & SegmentExecutes) == 0) continue;
        const std::string name = "segment " + std::to_string(indexes[k]);
        // The loader maps the file's bytes up to the smaller size; the rest
        // of the memory size is zero-filled.
        const std::uint64_t mapped = std::min(s.FileSize, s.MemorySize);
        if (!InFile(file, s.Offset, mapped)) {
            return RefuseImage("ELF: " + name + ": its bytes (" + HexNumber(mapped) + " at file offset " + HexNumber(s.Offset) +
                          ") run past the end of the file (" + HexNumber(file.size()) + " bytes)");
        }
        if (mapped > std::numeric_limits<std::uint64_t>::max() - s.Address) {
            return RefuseImage("ELF: " + name + ": its address " + HexNumber(s.Address) + " plus its size wraps around");
        }
        if (mapped == 0) continue;
        image.CodeSections.push_back({name, s.Address - base, s.Offset, mapped});
    }
    return FinishImage(std::move(image), "ELF: no executable segment with bytes in the file");
}
