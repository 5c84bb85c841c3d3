#include "hooks/module_scanner.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "hooks/region_search.h"
#include "platform/win32/win32.h"
#include "log/log.h"

namespace {

void* CachedMainModuleBase = nullptr;

constexpr DWORD BasicProtections = 0xFF;

// Protections under which a read would fault, so the region's bytes are left
// unread (it still gets its "Checking region" line): a guarded or
// inaccessible page may sit inside any image. Windows lets a process read its
// execute-only pages; here an execute-only mapping may refuse reads
// (protection keys).
bool ForbidsReading(DWORD protect) {
    const DWORD basic = protect & BasicProtections;
    if ((protect & PAGE_GUARD) != 0 || basic == PAGE_NOACCESS) return true;
#if defined(_WIN32)
    return false;
#else
    return basic == PAGE_EXECUTE;
#endif
}

}  // namespace

void* GetMainModuleBase() {
    if (CachedMainModuleBase != nullptr) {
        return CachedMainModuleBase;
    }
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    if (process == nullptr) {
        return CachedMainModuleBase = GetModuleHandleA(nullptr);
    }
    DWORD bytesNeeded = 0;
    K32EnumProcessModules(process, nullptr, 0, &bytesNeeded);
    if (bytesNeeded >= sizeof(HMODULE)) {
        auto* modules = new (std::nothrow) HMODULE[bytesNeeded / sizeof(HMODULE)];
        if (modules != nullptr) {
            if (K32EnumProcessModules(process, modules, bytesNeeded, &bytesNeeded)) {
                CachedMainModuleBase = modules[0];
            }
            delete[] modules;
        }
    }
    CloseHandle(process);
    // A process whose rights are hardened may open itself yet not list its
    // modules; the executable's own handle is the same base.
    if (CachedMainModuleBase == nullptr) CachedMainModuleBase = GetModuleHandleA(nullptr);
    return CachedMainModuleBase;
}

std::vector<void*> FindPattern(BytePattern pattern) {
    void* const base = GetMainModuleBase();
    std::vector<void*> matches;
    FLogger::Get().Print("Searching for pattern: %s", FormatPattern(pattern).c_str());

    MEMORY_BASIC_INFORMATION region{};
    SIZE_T queried = VirtualQuery(base, &region, sizeof region);
    while (queried != 0) {
        const bool checked = region.State == MEM_COMMIT && (region.Protect & BasicProtections) != 0 &&
                             region.AllocationBase == base;
        char fileName[100] = {};
        GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), fileName, sizeof fileName);
        fileName[sizeof fileName - 1] = '\0';
        if (checked) {
            FLogger::Get().Print("Checking region: %p %d %s", region.BaseAddress,
                                 static_cast<int>(static_cast<std::int32_t>(region.RegionSize)), fileName);
        }
        if (checked && !ForbidsReading(region.Protect)) {
            for (const std::uint8_t* match :
                 SearchRegion(static_cast<const std::uint8_t*>(region.BaseAddress), region.RegionSize, pattern)) {
                FLogger::Get().Print("Found signature at %p", static_cast<const void*>(match));
                matches.push_back(const_cast<std::uint8_t*>(match));
            }
        }
        if (!matches.empty()) {
            return matches;
        }
        const auto next = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(region.BaseAddress) +
                                                        region.RegionSize);
        region = MEMORY_BASIC_INFORMATION{};
        queried = VirtualQuery(next, &region, sizeof region);
    }

    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) {
        FLogger::Get().Print("Reached end of scannable memory.");
    } else {
        FLogger::Get().Print("VirtualQuery failed, error code: %i.", static_cast<int>(error));
    }
    return matches;
}

void* FindCallTarget(BytePattern pattern) {
    const std::vector<void*> matches = FindPattern(std::move(pattern));
    if (matches.empty() || matches.front() == nullptr) {
        return nullptr;
    }
    auto* const match = static_cast<std::uint8_t*>(matches.front());
    FLogger::Get().Print("Decoding call: %p", static_cast<void*>(match + 14));
    std::int32_t displacement = 0;
    std::memcpy(&displacement, match + 15, sizeof displacement);
    void* const target = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(match) + 19 +
                                                 static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement)));
    FLogger::Get().Print("Call target: %p", target);
    return target;
}
