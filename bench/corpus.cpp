/*
 * Builds the blocks of bytes that the search benchmarks run over, either generated from a seed or
 * gathered from code sections of files installed on the machine. The code builders share one path:
 * glob for candidate files, pull out their code, then copy it end to end until the requested size
 * is filled, and describe the result in Source. Files that do not fit are skipped, while finding
 * too little code or failing to read a chosen .text section throws. PlantPattern then writes known
 * matches into a finished block.
 */
#include "bench/corpus.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "bench/elf_sections.h"
#include "bench/pe_sections.h"

FCorpus MakeRandomCorpus(std::size_t size, std::uint64_t seed) {
    FCorpus corpus;
    corpus.Bytes.resize(size);
    corpus.Source = "pseudo-random bytes, seed " + std::to_string(seed);
    // A xorshift state of zero stays zero for good, so seed 0 is swapped for a fixed non-zero
    // constant.
    std::uint64_t state = seed ? seed : 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Only the output is multiplied; the state goes on unscrambled into the next round.
        std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
        // The last word is cut to fit: a size of 10 copies 8 bytes, then 2.
        std::memcpy(corpus.Bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return corpus;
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

// Where a file's .text lies on disk. A Size of 0 doubles as "nothing found".
struct FTextSource {
    std::string Path;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
};

// Only a strictly larger section replaces the best, so links to the same library change nothing
// and the first path found is kept.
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
    // This check also keeps the fill loop below moving, since it advances by the section's size.
    if (text.Size == 0) throw std::runtime_error("no system library with a readable .text section found");

    std::vector<std::uint8_t> section(text.Size);
    std::ifstream file(text.Path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(text.Offset));
    // A short read fails the stream, so a truncated file throws instead of leaving zeros in the
    // corpus.
    if (!file.read(reinterpret_cast<char*>(section.data()), static_cast<std::streamsize>(section.size())))
        throw std::runtime_error("cannot read the .text section of " + text.Path);

    FCorpus corpus;
    corpus.Bytes.resize(size);
    // Repeats the section and trims the last copy: a 4-byte section in a size of 10 is copied as
    // 4, 4 and 2 bytes.
    for (std::size_t at = 0; at < size; at += section.size())
        std::memcpy(corpus.Bytes.data() + at, section.data(), std::min(section.size(), size - at));
    corpus.SectionSize = section.size();
    corpus.Source = ".text of " + text.Path + " (" + std::to_string(section.size()) + " bytes";
    corpus.Source += section.size() < size ? ", repeated to fill)" : ")";
    return corpus;
}

FCorpus MakeWindowsCodeCorpus(std::size_t size) {
    const char* const folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    glob_t found{};
    std::vector<std::uint8_t> code;
    std::size_t files = 0;
    if (glob((std::string(folder) + "/*").c_str(), 0, nullptr, &found) == 0) {
        // Stops at the first file that reaches size. Its sections are added whole, so code may end
        // up longer than size, which is why SectionSize is capped further down.
        for (std::size_t i = 0; i < found.gl_pathc && code.size() < size; ++i) {
            const std::vector<std::uint8_t> sections = ReadPeCode(found.gl_pathv[i]);
            if (sections.empty()) continue;  // not a PE image, or one without code
            code.insert(code.end(), sections.begin(), sections.end());
            ++files;
        }
    }
    globfree(&found);
    // Repetition may fill at most about three quarters of the block: 200 MiB needs at least 50 MiB
    // of real code.
    if (code.size() < size / 4)
        throw std::runtime_error(std::string("too little x86-64 PE code under ") + folder +
                                 " (is wine64 installed?)");

    FCorpus corpus;
    corpus.Bytes.resize(size);
    for (std::size_t at = 0; at < size; at += code.size())
        std::memcpy(corpus.Bytes.data() + at, code.data(), std::min(code.size(), size - at));
    corpus.SectionSize = std::min(code.size(), size);
    corpus.Source = "code sections of " + std::to_string(files) + " Wine x86-64 PE files (" +
                    std::to_string(code.size()) + " bytes";
    corpus.Source += code.size() < size ? ", repeated to fill)" : ")";
    return corpus;
}

namespace {

// Files big enough to be worth a look, by their size on disk.
std::vector<std::string> LargeFiles(const char* pattern, off_t atLeast) {
    std::vector<std::string> paths;
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            struct stat info {};
            // stat follows links, so a link to a large library passes as well as the library
            // itself; MakeElfCodeCorpus drops such doubles later. Folders and unreadable entries
            // fall out here.
            if (stat(found.gl_pathv[i], &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= atLeast)
                paths.push_back(found.gl_pathv[i]);
        }
    }
    globfree(&found);
    return paths;
}

// Expects a source whose Offset and Size FindElfSection has already filled in.
std::vector<std::uint8_t> ReadSection(const FTextSource& text) {
    std::vector<std::uint8_t> section(text.Size);
    std::ifstream file(text.Path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(text.Offset));
    if (!file.read(reinterpret_cast<char*>(section.data()), static_cast<std::streamsize>(section.size())))
        throw std::runtime_error("cannot read the .text section of " + text.Path);
    return section;
}

}  // namespace

FCorpus MakeElfCodeCorpus(std::size_t size) {
    std::vector<FTextSource> sources;
    for (const char* pattern : {"/usr/bin/*", "/usr/lib/*", "/usr/lib/x86_64-linux-gnu/*", "/usr/lib/llvm-*/lib/*",
                                "/usr/lib/x86_64-linux-gnu/*/*", "/usr/libexec/*/*"}) {
        // 4 << 20 is 4 MiB and applies to the whole file, so the .text inside may be much smaller.
        for (const std::string& path : LargeFiles(pattern, off_t{4} << 20)) {
            // The anchor table's own source and its near copies.
            if (path.find("libLLVM") != std::string::npos) continue;
            FTextSource candidate{path};
            // Empty sections are kept out so that code cannot end up empty, which would stall the
            // fill loop.
            if (FindElfSection(path, ".text", candidate.Offset, candidate.Size) && candidate.Size > 0)
                sources.push_back(candidate);
        }
    }
    // The same file reached by two paths (a link) counts once.
    std::sort(sources.begin(), sources.end(), [](const FTextSource& a, const FTextSource& b) {
        // Largest first decides which files are used; the path breaks ties so the order does not
        // depend on the globs.
        return a.Size != b.Size ? a.Size > b.Size : a.Path < b.Path;
    });
    // unique compares neighbours only, so it relies on the sort having brought equal sizes
    // together. Equal size and offset are taken as the same file, without comparing contents.
    sources.erase(std::unique(sources.begin(), sources.end(),
                              [](const FTextSource& a, const FTextSource& b) {
                                  return a.Size == b.Size && a.Offset == b.Offset;
                              }),
                  sources.end());
    if (sources.empty()) throw std::runtime_error("no ELF executable with a readable .text section found");

    std::vector<std::uint8_t> code;
    std::string files;
    std::size_t used = 0;
    for (const FTextSource& source : sources) {
        const std::vector<std::uint8_t> section = ReadSection(source);
        code.insert(code.end(), section.begin(), section.end());
        files += (used++ == 0 ? "" : ", ") + source.Path.substr(source.Path.rfind('/') + 1);
        // Size 0 stops after the first, largest section. Otherwise whole sections are added until
        // size is reached, so the last may overshoot.
        if (size == 0 || code.size() >= size) break;
    }
    FCorpus corpus;
    corpus.SectionSize = code.size();
    // Must follow the gathering loop, where 0 still means "one section". From here size equals the
    // code's length, so it is copied once and not reported as repeated.
    if (size == 0) size = code.size();
    corpus.Bytes.resize(size);
    for (std::size_t at = 0; at < size; at += code.size())
        std::memcpy(corpus.Bytes.data() + at, code.data(), std::min(code.size(), size - at));
    corpus.Source = ".text of " + files + " (" + std::to_string(code.size()) + " bytes";
    corpus.Source += code.size() < size ? ", repeated to fill)" : ")";
    return corpus;
}

void PlantPattern(std::vector<std::uint8_t>& bytes, std::size_t offset, const BytePattern& pattern) {
    // A pattern that runs past the end is cut off there, and an offset beyond the end writes
    // nothing.
    for (std::size_t k = 0; k < pattern.size() && offset + k < bytes.size(); ++k) {
        const auto ignore = static_cast<std::uint8_t>(pattern[k] >> 8);
        const auto value = static_cast<std::uint8_t>(pattern[k]);
        // Ignored bits stay, the others come from the pattern: entry 0x0F48 over an existing 0x37
        // gives 0x07 | 0x40 = 0x47.
        bytes[offset + k] = static_cast<std::uint8_t>((bytes[offset + k] & ignore) | (value & ~ignore));
    }
}
