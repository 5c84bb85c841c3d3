// Function bounds from the image's exception directory: RtlLookupFunctionEntry
// finds the entry covering an address, and the functions beside it are the
// entries next to it in the image's table, which is sorted by address. Leaf
// functions have no entry; the engine follows their code instead.
#include "platform/minhook/os.h"

#include <windows.h>

namespace camrig::mh {

std::vector<FCodeRange> FunctionExtents(std::uintptr_t address, std::size_t around) {
    std::vector<FCodeRange> out;
    DWORD64 image_base = 0;
    const RUNTIME_FUNCTION* own = RtlLookupFunctionEntry(static_cast<DWORD64>(address), &image_base, nullptr);
    if (!own || image_base == 0) return out;
    const auto base = static_cast<std::uintptr_t>(image_base);
    const auto range = [base](const RUNTIME_FUNCTION& f) {
        return FCodeRange{base + f.BeginAddress, base + f.EndAddress};
    };
    const FCodeRange function = range(*own);
    out.push_back(function);

    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return out;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXCEPTION) {
        return out;
    }
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    const auto* table = reinterpret_cast<const RUNTIME_FUNCTION*>(base + directory.VirtualAddress);
    const std::size_t count = directory.Size / sizeof(RUNTIME_FUNCTION);
    // An entry from a function table registered at run time has no neighbours here.
    if (own < table || own >= table + count) return out;

    const std::uintptr_t lo = function.Begin > around ? function.Begin - around : 0;
    const std::uintptr_t hi = function.End + around;
    const std::size_t index = static_cast<std::size_t>(own - table);
    for (std::size_t i = index; i-- > 0 && range(table[i]).End > lo;) out.push_back(range(table[i]));
    for (std::size_t i = index + 1; i < count && range(table[i]).Begin < hi; ++i) out.push_back(range(table[i]));
    return out;
}

}  // namespace camrig::mh
