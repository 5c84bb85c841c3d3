/*
 * Builds minimal PE32+ and ELF64 images in byte vectors: a zeroed header area of fixed size,
 * fields written into it with PutLe, then the code appended. The header area has its full size
 * from the start, so writing the fields does not move the code. The code's file offset is
 * therefore the same constant whatever its length.
 */
#include "tests/tools/executable_builder.h"

#include <cstring>

// Stores the low width bytes of value, lowest first, and grows bytes with zeros when the field
// would end past them. PutLe(b, 0x3C, 0x80, 4) writes 80 00 00 00.
void PutLe(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes MakePe(const Bytes& code) {
    constexpr std::size_t pe = 0x80, optionalSize = 240;
    Bytes b(PeCodeFileOffset, 0);
    b[0] = 'M';
    b[1] = 'Z';
    PutLe(b, 0x3C, pe, 4);
    std::memcpy(&b[pe], "PE\0\0", 4);
    const std::size_t coff = pe + 4;
    PutLe(b, coff, 0x8664, 2);
    PutLe(b, coff + 2, 2, 2);  // sections
    PutLe(b, coff + 4, PeTimeStamp, 4);
    PutLe(b, coff + 16, optionalSize, 2);
    PutLe(b, coff + 20, 0x20B, 2);
    // 0x80 + 4 + 20 + 240 = 0x188; the two entries of 40 bytes end at 0x1D8, inside the 0x400
    // header bytes.
    const std::size_t table = coff + 20 + optionalSize;
    const std::uint64_t dataOffset = PeCodeFileOffset + code.size();
    struct {
        const char* Name;
        std::uint64_t Rva, Size, Offset, Flags;
    } sections[] = {
        {".text", PeCodeRva, code.size(), PeCodeFileOffset, 0x60000020},
        {".data", PeCodeRva + 0x100000, 16, dataOffset, 0xC0000040},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t h = table + 40 * i;
        // The field is already zero, so the five characters need no terminator copied.
        std::memcpy(&b[h], sections[i].Name, std::strlen(sections[i].Name));
        PutLe(b, h + 8, sections[i].Size, 4);
        PutLe(b, h + 12, sections[i].Rva, 4);
        PutLe(b, h + 16, sections[i].Size, 4);
        PutLe(b, h + 20, sections[i].Offset, 4);
        PutLe(b, h + 36, sections[i].Flags, 4);
    }
    b.insert(b.end(), code.begin(), code.end());
    // These 16 bytes are the content of .data, which starts at dataOffset.
    b.resize(b.size() + 16, 0x5A);
    return b;
}

Bytes MakeElf(const Bytes& code) {
    constexpr std::uint64_t base = 0x400000;
    Bytes b(ElfCodeFileOffset, 0);
    std::memcpy(&b[0], "\x7F" "ELF", 4);
    b[4] = 2;  // 64-bit
    b[5] = 1;  // little-endian
    b[6] = 1;
    PutLe(b, 16, 2, 2);    // an executable
    PutLe(b, 18, 62, 2);   // x86-64
    PutLe(b, 32, 64, 8);   // program headers right after this header
    PutLe(b, 52, 64, 2);
    PutLe(b, 54, 56, 2);
    PutLe(b, 56, 2, 2);
    struct {
        std::uint64_t Flags, Offset, Address, Size;
    } segments[] = {
        {4, 0, base, ElfCodeFileOffset},
        {5, ElfCodeFileOffset, base + ElfCodeRva, code.size()},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t h = 64 + 56 * i;
        PutLe(b, h, 1, 4);  // loadable
        PutLe(b, h + 4, segments[i].Flags, 4);
        PutLe(b, h + 8, segments[i].Offset, 8);
        PutLe(b, h + 16, segments[i].Address, 8);
        PutLe(b, h + 24, segments[i].Address, 8);
        PutLe(b, h + 32, segments[i].Size, 8);
        PutLe(b, h + 40, segments[i].Size, 8);
        PutLe(b, h + 48, 0x1000, 8);
    }
    b.insert(b.end(), code.begin(), code.end());
    return b;
}
