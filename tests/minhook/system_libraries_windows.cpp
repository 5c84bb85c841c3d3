// Read from the loaded images themselves: their section table for the code,
// their export directory for the functions.
#include "tests/minhook/system_libraries.h"

#include <windows.h>

namespace {

FLibrary FromImage(const char* name, HMODULE module) {
    FLibrary lib;
    lib.Path = name;
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    lib.Base = base;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) {
            const std::uintptr_t begin = base + section->VirtualAddress;
            lib.Code.emplace_back(begin, begin + section->Misc.VirtualSize);
        }
    }
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.Size == 0) return lib;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        const DWORD rva = functions[i];
        // A forwarder's entry points at a name inside the directory; data
        // exports lie outside the executable sections and are dropped there.
        if (rva == 0 || (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)) continue;
        const std::uintptr_t address = base + rva;
        for (const auto& [begin, end] : lib.Code) {
            if (address >= begin && address < end) {
                lib.Exports.insert(address);
                break;
            }
        }
    }
    return lib;
}

}  // namespace

std::vector<FLibrary> SystemLibraries() {
    std::vector<FLibrary> libs;
    for (const char* name : {"ntdll.dll", "kernelbase.dll", "kernel32.dll", "msvcrt.dll"}) {
        if (HMODULE module = GetModuleHandleA(name)) libs.push_back(FromImage(name, module));
    }
    return libs;
}
