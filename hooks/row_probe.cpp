#include "hooks/row_probe.h"

#include <cstdint>

#include "hooks/module_scanner.h"
#include "hooks/region_search.h"
#include "platform/win32/win32.h"

namespace {

constexpr DWORD BasicProtections = 0xFF;

// As the scanner: guarded and inaccessible pages are not read, nor (here,
// not on Windows) execute-only ones.
bool Readable(DWORD protect) {
    const DWORD basic = protect & BasicProtections;
    if ((protect & PAGE_GUARD) != 0 || basic == PAGE_NOACCESS || basic == 0) return false;
#if defined(_WIN32)
    return true;
#else
    return basic != PAGE_EXECUTE;
#endif
}

}  // namespace

bool MainModuleHolds(const BytePattern& pattern) { return !MainModuleMatches(pattern).empty(); }

std::vector<void*> MainModuleMatches(const BytePattern& pattern) {
    std::vector<void*> matches;
    void* const base = GetMainModuleBase();
    if (base == nullptr || pattern.empty()) return matches;
    MEMORY_BASIC_INFORMATION region{};
    const void* at = base;
    // The image's regions lie together from its base; the first region of
    // another allocation ends it.
    while (VirtualQuery(at, &region, sizeof region) != 0 && region.AllocationBase == base) {
        if (region.State == MEM_COMMIT && Readable(region.Protect)) {
            for (const std::uint8_t* match :
                 SearchRegion(static_cast<const std::uint8_t*>(region.BaseAddress), region.RegionSize, pattern)) {
                matches.push_back(const_cast<std::uint8_t*>(match));
            }
            if (!matches.empty()) return matches;
        }
        at = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize);
        region = MEMORY_BASIC_INFORMATION{};
    }
    return matches;
}
