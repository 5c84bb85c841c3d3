/*
 * Looks up sections and symbols by name in 64-bit little-endian ELF files, reading the tables
 * straight from disk. The symbol lookup uses the section lookup twice, to find the symbol table
 * and its strings, then opens the file again to read them. Both return the first match and write
 * their outputs only on success.
 */
#include "bench/elf_sections.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

bool FindElfSection(const std::string& path, const char* name, std::uint64_t& offset, std::uint64_t& size) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
    // The entry size must equal the struct because the table is read as an array of it. The index
    // check keeps the names lookup below in range and also refuses a file with no sections.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return false;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    file.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!file.read(reinterpret_cast<char*>(sections.data()),
                   static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return false;

    const Elf64_Shdr& names = sections[header.e_shstrndx];
    std::string table(names.sh_size, '\0');
    file.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!file.read(table.data(), static_cast<std::streamsize>(table.size()))) return false;

    for (const Elf64_Shdr& section : sections) {
        // A NOBITS section, such as .bss, has a size but no bytes in the file, so its offset would
        // lead to unrelated data.
        if (section.sh_name >= table.size() || section.sh_type == SHT_NOBITS) continue;
        if (std::strcmp(table.c_str() + section.sh_name, name) != 0) continue;
        offset = section.sh_offset;
        size = section.sh_size;
        return true;
    }
    return false;
}

bool FindElfSymbol(const std::string& path, const char* name, std::uint64_t& value) {
    std::uint64_t symOffset = 0, symSize = 0, strOffset = 0, strSize = 0;
    // A stripped file has no .symtab, so the lookup fails here.
    if (!FindElfSection(path, ".symtab", symOffset, symSize) || !FindElfSection(path, ".strtab", strOffset, strSize))
        return false;
    std::ifstream file(path, std::ios::binary);
    std::string strings(strSize, '\0');
    file.seekg(static_cast<std::streamoff>(strOffset));
    if (!file.read(strings.data(), static_cast<std::streamsize>(strSize))) return false;
    std::vector<Elf64_Sym> symbols(symSize / sizeof(Elf64_Sym));
    file.seekg(static_cast<std::streamoff>(symOffset));
    if (!file.read(reinterpret_cast<char*>(symbols.data()),
                   static_cast<std::streamsize>(symbols.size() * sizeof(Elf64_Sym))))
        return false;
    for (const Elf64_Sym& symbol : symbols) {
        // Undefined entries are references to symbols in other modules and carry no usable value.
        if (symbol.st_name < strings.size() && symbol.st_shndx != SHN_UNDEF &&
            std::strcmp(strings.c_str() + symbol.st_name, name) == 0) {
            value = symbol.st_value;
            return true;
        }
    }
    return false;
}
