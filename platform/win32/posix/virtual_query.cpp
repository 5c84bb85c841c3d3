// VirtualQuery from /proc/self/maps. Consecutive maps lines that share their
// protection, allocation base and type form one region, as Windows would report
// them; the query reports from the queried page to the end of its region. A
// walk over the address space reads the maps once, not once per region.
#include <pthread.h>

#include <mutex>
#include <new>
#include <vector>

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

// One mapping as a region sees it.
struct FEntry {
    std::uintptr_t Start;
    std::uintptr_t End;
    FRegion Region;
};

// Mappings from the top of user space on ([vsyscall]) are left out; one that
// reaches past it is cut there. False for a mapping to leave out.
bool Clip(const FMapping& mapping, const FModuleTable& modules, FEntry& out) {
    if (mapping.Start >= kUserSpaceTop) return false;
    out = {mapping.Start, mapping.End < kUserSpaceTop ? mapping.End : kUserSpaceTop, RegionOf(mapping, modules)};
    return true;
}

struct FQuery {
    std::uintptr_t Page;
    bool Inside = false;        // the page lies in a mapping: collecting its region
    bool Done = false;
    std::uintptr_t RegionEnd = 0;
    std::uintptr_t NextStart = kUserSpaceTop;  // for a free page: where the gap ends
    FRegion Region{};
};

// Feeds the mappings in address order; false once the answer is complete.
bool Step(FQuery& q, const FEntry& entry) {
    if (!q.Inside) {
        if (entry.End <= q.Page) return true;
        if (entry.Start > q.Page) {
            q.NextStart = entry.Start;
            q.Done = true;
            return false;
        }
        q.Inside = true;
        q.Region = entry.Region;
        q.RegionEnd = entry.End;
        return true;
    }
    if (entry.Start == q.RegionEnd && entry.Region == q.Region) {
        q.RegionEnd = entry.End;
        return true;
    }
    q.Done = true;
    return false;
}

// The address space as one read of /proc/self/maps saw it. A walk (each
// query asking for the page where the previous answer ended, on the same
// thread) is answered from the snapshot its first query took; any other query
// reads the maps afresh. So a walk sees one consistent picture, taken when it
// began, and a query that does not continue a walk is never older than the call.
struct FSnapshot {
    std::mutex Mutex;
    std::vector<FEntry> Entries;
    bool Valid = false;
    pthread_t Walker{};
    std::uintptr_t NextPage = 0;  // where the walk's last answer ended
};

FSnapshot& Snapshot() {
    static FSnapshot* snapshot = new FSnapshot;  // never destroyed: queries may come during exit
    return *snapshot;
}

struct FFill {
    const FModuleTable* Modules;
    std::vector<FEntry>* Entries;
    bool Failed = false;
};

bool Collect(const FMapping& mapping, void* context) {
    auto& fill = *static_cast<FFill*>(context);
    FEntry entry;
    if (!Clip(mapping, *fill.Modules, entry)) return false;
    try {
        fill.Entries->push_back(entry);
    } catch (const std::bad_alloc&) {
        fill.Failed = true;
        return false;
    }
    return true;
}

// Without memory for a snapshot: the query streams the maps as they are read.
struct FStream {
    FQuery* Query;
    const FModuleTable* Modules;
};

bool Stream(const FMapping& mapping, void* context) {
    auto& stream = *static_cast<FStream*>(context);
    FEntry entry;
    return Clip(mapping, *stream.Modules, entry) && Step(*stream.Query, entry);
}

void ReadModules(FModuleTable& modules) {
    ForEachModule([&](const FModuleRange& range, const char*) {
        if (modules.Count == kMaxModules) return false;
        modules.Ranges[modules.Count++] = range;
        return true;
    });
}

// Answers the query from the snapshot, re-reading the maps first unless the
// query continues the snapshot's walk. False when the maps cannot be read.
bool Answer(FQuery& query) {
    FSnapshot& snapshot = Snapshot();
    std::lock_guard<std::mutex> lock(snapshot.Mutex);
    const pthread_t self = pthread_self();
    const bool continues = snapshot.Valid && pthread_equal(snapshot.Walker, self) && snapshot.NextPage == query.Page;
    if (!continues) {
        snapshot.Valid = false;
        snapshot.Entries.clear();
        FModuleTable modules;
        ReadModules(modules);
        FFill fill{&modules, &snapshot.Entries};
        if (!ForEachMapping(Collect, &fill)) return false;
        if (fill.Failed) {
            snapshot.Entries.clear();
            FStream stream{&query, &modules};
            return ForEachMapping(Stream, &stream);
        }
        snapshot.Valid = true;
        snapshot.Walker = self;
    }
    for (const FEntry& entry : snapshot.Entries) {
        if (!Step(query, entry)) break;
    }
    snapshot.NextPage = query.Inside ? query.RegionEnd : query.NextStart;
    return true;
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(address) & ~(kPage - 1);
    if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION) || page >= kUserSpaceTop) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    FQuery query{page};
    if (!Answer(query)) {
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
