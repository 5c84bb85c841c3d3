#include "tests/minhook/system_libraries.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Exported function addresses from the file's .dynsym.
std::set<std::uintptr_t> ExportedFunctions(const FLibrary& lib) {
    std::set<std::uintptr_t> out;
    std::ifstream file(lib.Path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr)) return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        const std::size_t at = eh.e_shoff + static_cast<std::size_t>(i) * eh.e_shentsize;
        if (at + sizeof sh > image.size()) break;
        std::memcpy(&sh, image.data() + at, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM) continue;
        for (std::size_t s = 0; s + 1 <= sh.sh_size / sizeof(Elf64_Sym); ++s) {
            Elf64_Sym sym;
            const std::size_t so = sh.sh_offset + s * sizeof sym;
            if (so + sizeof sym > image.size()) break;
            std::memcpy(&sym, image.data() + so, sizeof sym);
            const int type = ELF64_ST_TYPE(sym.st_info);
            if ((type == STT_FUNC || type == STT_GNU_IFUNC) && sym.st_shndx != SHN_UNDEF && sym.st_value != 0) {
                out.insert(lib.Base + sym.st_value);
            }
        }
    }
    return out;
}

}  // namespace

std::vector<FLibrary> SystemLibraries() {
    std::vector<FLibrary> libs;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const std::string base = name.substr(name.rfind('/') + 1);
            if (base.rfind("libc.so", 0) != 0 && base.rfind("libm.so", 0) != 0 && base.rfind("libstdc++.so", 0) != 0) {
                return 0;
            }
            FLibrary lib{name, info->dlpi_addr, {}, {}};
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
                    lib.Code.emplace_back(info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
                }
            }
            static_cast<std::vector<FLibrary>*>(data)->push_back(lib);
            return 0;
        },
        &libs);
    for (FLibrary& lib : libs) lib.Exports = ExportedFunctions(lib);
    return libs;
}
