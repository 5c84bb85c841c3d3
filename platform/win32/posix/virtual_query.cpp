// VirtualQuery from /proc/self/maps. Consecutive maps lines that share their
// protection, allocation base and type form one region, as Windows would report
// them; the query reports from the queried page to the end of its region.
#include "platform/win32/posix/internal.h"

using namespace win32_posix;

namespace {

constexpr std::uintptr_t kPage = 0x1000;
constexpr std::size_t kMaxModules = 1024;

struct FModuleTable {
    FModuleRange Ranges[kMaxModules];
    std::size_t Count = 0;
};

struct FRegion {
    std::uintptr_t AllocationBase;
    DWORD Protect;
    DWORD Type;

    bool operator==(const FRegion&) const = default;
};

DWORD ProtectOf(const FMapping& mapping) {
    if (mapping.Execute) {
        if (mapping.Write) return PAGE_EXECUTE_READWRITE;
        return mapping.Read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    }
    if (mapping.Write) return PAGE_READWRITE;
    return mapping.Read ? PAGE_READONLY : PAGE_NOACCESS;
}

FRegion RegionOf(const FMapping& mapping, const FModuleTable& modules) {
    for (std::size_t i = 0; i < modules.Count; ++i) {
        const FModuleRange& range = modules.Ranges[i];
        if (mapping.Start >= range.Base && mapping.Start < range.End) return {range.Base, ProtectOf(mapping), MEM_IMAGE};
    }
    return {mapping.Start, ProtectOf(mapping), mapping.FileBacked ? MEM_MAPPED : MEM_PRIVATE};
}

struct FQuery {
    std::uintptr_t Page;
    const FModuleTable* Modules;
    bool Inside = false;        // the page lies in a mapping: collecting its region
    bool Done = false;
    std::uintptr_t RegionEnd = 0;
    std::uintptr_t NextStart = kUserSpaceTop;  // for a free page: where the gap ends
    FRegion Region{};
};

bool Visit(const FMapping& raw, void* context) {
    auto& q = *static_cast<FQuery*>(context);
    FMapping mapping = raw;
    if (mapping.Start >= kUserSpaceTop) return false;  // [vsyscall] and beyond
    if (mapping.End > kUserSpaceTop) mapping.End = kUserSpaceTop;

    if (!q.Inside) {
        if (mapping.End <= q.Page) return true;
        if (mapping.Start > q.Page) {
            q.NextStart = mapping.Start;
            q.Done = true;
            return false;
        }
        q.Inside = true;
        q.Region = RegionOf(mapping, *q.Modules);
        q.RegionEnd = mapping.End;
        return true;
    }
    if (mapping.Start == q.RegionEnd && RegionOf(mapping, *q.Modules) == q.Region) {
        q.RegionEnd = mapping.End;
        return true;
    }
    q.Done = true;
    return false;
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(address) & ~(kPage - 1);
    if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION) || page >= kUserSpaceTop) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    FModuleTable modules;
    ForEachModule([&](const FModuleRange& range, const char*) {
        if (modules.Count == kMaxModules) return false;
        modules.Ranges[modules.Count++] = range;
        return true;
    });

    FQuery query{page, &modules};
    if (!ForEachMapping(Visit, &query)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }

    *info = MEMORY_BASIC_INFORMATION{};
    info->BaseAddress = reinterpret_cast<void*>(page);
    if (query.Inside) {
        info->AllocationBase = reinterpret_cast<void*>(query.Region.AllocationBase);
        info->AllocationProtect = query.Region.Protect;
        info->RegionSize = query.RegionEnd - page;
        info->State = MEM_COMMIT;
        info->Protect = query.Region.Protect;
        info->Type = query.Region.Type;
    } else {
        info->RegionSize = query.NextStart - page;
        info->State = MEM_FREE;
        info->Protect = PAGE_NOACCESS;
    }
    return sizeof(MEMORY_BASIC_INFORMATION);
}
