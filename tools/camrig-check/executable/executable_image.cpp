#include "tools/camrig-check/executable/executable_image.h"

#include <algorithm>
#include <cstdio>

#include "tools/camrig-check/executable/elf_image.h"
#include "tools/camrig-check/executable/pe_image.h"

FImageRead RefuseImage(std::string reason) { return {std::nullopt, std::move(reason)}; }

std::string HexNumber(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

FImageRead ReadExecutableImage(FileBytes file) {
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return ReadPeImage(file);
    if (file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F') {
        return ReadElfImage(file);
    }
    return {std::nullopt, "neither a PE nor an ELF file (it starts with neither \"MZ\" nor \"\\x7FELF\")"};
}

const char* FormatName(EExecutableFormat format) {
    return format == EExecutableFormat::Pe32Plus ? "PE32+ x86-64" : "ELF64 x86-64";
}

FImageRead FinishImage(FExecutableImage image, const char* noCodeReason) {
    auto& sections = image.CodeSections;
    if (sections.empty()) return {std::nullopt, noCodeReason};
    std::stable_sort(sections.begin(), sections.end(),
                     [](const FCodeSection& a, const FCodeSection& b) { return a.Rva < b.Rva; });
    for (std::size_t i = 1; i < sections.size(); ++i) {
        const FCodeSection& before = sections[i - 1];
        // Rva + Size cannot wrap: both readers bound them to 32 bits or to
        // the file's size below 2^64.
        if (before.Rva + before.Size > sections[i].Rva) {
            return {std::nullopt, before.Name + " and " + sections[i].Name + " overlap in the image"};
        }
    }
    return {std::move(image), {}};
}
