#include "bench/corpus.h"

#include <elf.h>
#include <glob.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

FCorpus MakeRandomCorpus(std::size_t size, std::uint64_t seed) {
    FCorpus corpus;
    corpus.Bytes.resize(size);
    corpus.Source = "pseudo-random bytes, seed " + std::to_string(seed);
    std::uint64_t state = seed ? seed : 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
        std::memcpy(corpus.Bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return corpus;
}

bool FindElfSection(const std::string& path, const char* name, std::uint64_t& offset, std::uint64_t& size) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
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
        if (section.sh_name >= table.size() || section.sh_type != SHT_PROGBITS) continue;
        if (std::strcmp(table.c_str() + section.sh_name, name) != 0) continue;
        offset = section.sh_offset;
        size = section.sh_size;
        return true;
    }
    return false;
}

namespace {

// Big libraries of compiled C++ that a Debian machine with a compiler carries.
const char* const CandidateGlobs[] = {
    "/usr/lib/x86_64-linux-gnu/libLLVM-*.so*",
    "/usr/lib/llvm-*/lib/libLLVM-*.so*",
    "/usr/lib/x86_64-linux-gnu/libclang-cpp.so*",
    "/usr/lib/x86_64-linux-gnu/libclang-*.so*",
    "/usr/lib/x86_64-linux-gnu/libstdc++.so*",
};

struct FTextSource {
    std::string Path;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
};

FTextSource LargestText() {
    FTextSource best;
    for (const char* pattern : CandidateGlobs) {
        glob_t found{};
        if (glob(pattern, 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                FTextSource candidate{found.gl_pathv[i]};
                if (FindElfSection(candidate.Path, ".text", candidate.Offset, candidate.Size) &&
                    candidate.Size > best.Size)
                    best = candidate;
            }
        }
        globfree(&found);
    }
    return best;
}

}  // namespace

FCorpus MakeCodeCorpus(std::size_t size) {
    const FTextSource text = LargestText();
    if (text.Size == 0) throw std::runtime_error("no system library with a readable .text section found");

    std::vector<std::uint8_t> section(text.Size);
    std::ifstream file(text.Path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(text.Offset));
    if (!file.read(reinterpret_cast<char*>(section.data()), static_cast<std::streamsize>(section.size())))
        throw std::runtime_error("cannot read the .text section of " + text.Path);

    FCorpus corpus;
    corpus.Bytes.resize(size);
    for (std::size_t at = 0; at < size; at += section.size())
        std::memcpy(corpus.Bytes.data() + at, section.data(), std::min(section.size(), size - at));
    corpus.SectionSize = section.size();
    corpus.Source = ".text of " + text.Path + " (" + std::to_string(section.size()) + " bytes";
    corpus.Source += section.size() < size ? ", repeated to fill)" : ")";
    return corpus;
}

void PlantPattern(std::vector<std::uint8_t>& bytes, std::size_t offset, const BytePattern& pattern) {
    for (std::size_t k = 0; k < pattern.size() && offset + k < bytes.size(); ++k) {
        const auto ignore = static_cast<std::uint8_t>(pattern[k] >> 8);
        const auto value = static_cast<std::uint8_t>(pattern[k]);
        bytes[offset + k] = static_cast<std::uint8_t>((bytes[offset + k] & ignore) | (value & ~ignore));
    }
}
