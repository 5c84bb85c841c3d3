#include "hooks/module_scanner.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "hooks/multi_search.h"
#include "hooks/region_search.h"
#include "platform/win32/win32.h"
#include "log/log.h"

namespace {

// Stays null after a failed lookup, so the next call tries again.
void* CachedMainModuleBase = nullptr;

// Selects the base protection; modifiers such as PAGE_GUARD lie in the bits above it.
constexpr DWORD BasicProtections = 0xFF;

// Protections under which a read would fault, so the region's bytes are left
// unread (it still gets its "Checking region" line): a guarded or
// inaccessible page may sit inside any image. Windows lets a process read its
// execute-only pages; here an execute-only mapping may refuse reads
// (protection keys).
bool ForbidsReading(DWORD protect) {
    const DWORD basic = protect & BasicProtections;
    // PAGE_GUARD is tested on the full value because the mask has already removed it from basic.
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

namespace {

// One region of the main module, as the walk meets it.
struct FRegion {
    const std::uint8_t* Base = nullptr;
    SIZE_T Size = 0;
    bool Checked = false;   // part of the image: it gets its "Checking region" line
    bool Readable = false;  // and its bytes may be read
};

std::string RegionFileName(const MEMORY_BASIC_INFORMATION& region) {
    char fileName[100] = {};
    GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), fileName, sizeof fileName);
    fileName[sizeof fileName - 1] = '\0';
    return fileName;
}

// Calls visit(region, fileName) for the regions from the main module's base
// upward until visit returns true. Returns nothing when visit stopped the
// walk, else the error that ended it.
template <class Visit>
std::optional<DWORD> WalkRegions(Visit visit) {
    void* const base = GetMainModuleBase();
    MEMORY_BASIC_INFORMATION info{};
    SIZE_T queried = VirtualQuery(base, &info, sizeof info);
    while (queried != 0) {
        FRegion region;
        region.Base = static_cast<const std::uint8_t*>(info.BaseAddress);
        region.Size = info.RegionSize;
        region.Checked = info.State == MEM_COMMIT && (info.Protect & BasicProtections) != 0 &&
                         info.AllocationBase == base;
        region.Readable = region.Checked && !ForbidsReading(info.Protect);
        if (visit(region, RegionFileName(info))) return std::nullopt;
        const auto next = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(info.BaseAddress) +
                                                        info.RegionSize);
        info = MEMORY_BASIC_INFORMATION{};
        queried = VirtualQuery(next, &info, sizeof info);
    }
    return GetLastError();
}

void PrintSearching(const BytePattern& pattern) {
    FLogger::Get().Print("Searching for pattern: %s", FormatPattern(pattern).c_str());
}

void PrintRegion(const FRegion& region, const std::string& fileName) {
    FLogger::Get().Print("Checking region: %p %d %s", static_cast<const void*>(region.Base),
                         static_cast<int>(static_cast<std::int32_t>(region.Size)), fileName.c_str());
}

void PrintFound(const void* match) { FLogger::Get().Print("Found signature at %p", match); }

void PrintEnd(DWORD error) {
    if (error == ERROR_INVALID_PARAMETER) {
        FLogger::Get().Print("Reached end of scannable memory.");
    } else {
        FLogger::Get().Print("VirtualQuery failed, error code: %i.", static_cast<int>(error));
    }
}

// The one-pass search of the main module for the prepared rows: the regions
// up to the last one any row needs, and per row where its matches are.
struct FPreparedRow {
    BytePattern Pattern;
    bool Answered = false;
    std::size_t Region = SIZE_MAX;  // index of the first region with a match; SIZE_MAX: none
    std::vector<void*> Matches;
};

struct FRegionSeen {
    FRegion Region;
    std::string FileName;
};

struct FPreparedScan {
    std::vector<FRegionSeen> Regions;
    std::vector<FPreparedRow> Rows;
    DWORD EndError = 0;  // what ended the walk, for the rows found nowhere
};

// Never destroyed: the installer thread may still be searching (a later
// look) while the process runs its exit-time destructors.
struct FPreparedState {
    std::mutex Mutex;
    std::optional<FPreparedScan> Scan;
};

FPreparedState& Prepared() {
    static FPreparedState* const state = new FPreparedState;
    return *state;
}

// Each region is searched for the rows not yet found in a region below it;
// the walk ends once every row has been found.
FPreparedScan ScanOnce(std::vector<BytePattern> patterns) {
    FPreparedScan scan;
    for (BytePattern& pattern : patterns) {
        scan.Rows.emplace_back();
        scan.Rows.back().Pattern = std::move(pattern);
    }
    std::size_t pending = scan.Rows.size();
    const std::optional<DWORD> end = WalkRegions([&](const FRegion& region, const std::string& fileName) {
        if (pending == 0) return true;
        scan.Regions.push_back({region, region.Checked ? fileName : std::string()});
        if (!region.Readable) return false;
        std::vector<std::size_t> rows;
        std::vector<BytePattern> searched;
        for (std::size_t r = 0; r < scan.Rows.size(); ++r) {
            if (scan.Rows[r].Region == SIZE_MAX) {
                rows.push_back(r);
                searched.push_back(scan.Rows[r].Pattern);
            }
        }
        const FRowMatches found = SearchRegionMulti(CompileMultiSearch(searched), region.Base, region.Size);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (found[i].empty()) continue;
            FPreparedRow& row = scan.Rows[rows[i]];
            row.Region = scan.Regions.size() - 1;
            for (const std::uint8_t* match : found[i]) row.Matches.push_back(const_cast<std::uint8_t*>(match));
            --pending;
        }
        return false;
    });
    scan.EndError = end.value_or(0);
    return scan;
}

// The prepared answer for pattern, taken (a second ask searches afresh).
std::optional<FPreparedRow> TakePrepared(const BytePattern& pattern, std::vector<FRegionSeen>& regions,
                                         DWORD& endError) {
    FPreparedState& state = Prepared();
    std::lock_guard<std::mutex> lock(state.Mutex);
    if (!state.Scan) return std::nullopt;
    for (FPreparedRow& row : state.Scan->Rows) {
        if (row.Answered || row.Pattern != pattern) continue;
        row.Answered = true;
        const std::size_t last = row.Region == SIZE_MAX ? state.Scan->Regions.size() : row.Region + 1;
        regions.assign(state.Scan->Regions.begin(), state.Scan->Regions.begin() + static_cast<std::ptrdiff_t>(last));
        endError = state.Scan->EndError;
        return std::move(row);
    }
    return std::nullopt;
}

}  // namespace

void PrepareModuleScan(std::span<const FHookPattern> rows) {
    try {
        std::vector<BytePattern> patterns;
        for (const FHookPattern& row : rows) {
            try {
                patterns.push_back(ParsePattern(row.Text));
            } catch (const std::invalid_argument&) {
                // The row reports its own text when it runs.
            }
        }
        FPreparedScan scan = ScanOnce(std::move(patterns));
        FPreparedState& state = Prepared();
        std::lock_guard<std::mutex> lock(state.Mutex);
        state.Scan = std::move(scan);
    } catch (...) {
        ForgetModuleScan();
    }
}

void ForgetModuleScan() {
    FPreparedState& state = Prepared();
    std::lock_guard<std::mutex> lock(state.Mutex);
    state.Scan.reset();
}

std::vector<void*> FindPattern(BytePattern pattern) {
    std::vector<FRegionSeen> regions;
    DWORD endError = 0;
    if (std::optional<FPreparedRow> row = TakePrepared(pattern, regions, endError)) {
        PrintSearching(pattern);
        for (const FRegionSeen& seen : regions) {
            if (seen.Region.Checked) PrintRegion(seen.Region, seen.FileName);
        }
        for (const void* match : row->Matches) PrintFound(match);
        if (row->Matches.empty()) PrintEnd(endError);
        return std::move(row->Matches);
    }

    std::vector<void*> matches;
    PrintSearching(pattern);
    const std::optional<DWORD> end = WalkRegions([&](const FRegion& region, const std::string& fileName) {
        if (region.Checked) PrintRegion(region, fileName);
        if (region.Readable) {
            for (const std::uint8_t* match : SearchRegion(region.Base, region.Size, pattern)) {
                PrintFound(match);
                matches.push_back(const_cast<std::uint8_t*>(match));
            }
        }
        return !matches.empty();
    });
    if (end) PrintEnd(*end);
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
    // Copied bytewise because the four displacement bytes after the opcode need not be aligned.
    std::memcpy(&displacement, match + 15, sizeof displacement);
    // A relative call counts from the instruction after it, at 14 + 5 = 19. The displacement is
    // sign-extended first so that backward calls work: match 0x1000 with displacement -0x20 gives
    // 0x1013 - 0x20 = 0xFF3.
    void* const target = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(match) + 19 +
                                                 static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement)));
    FLogger::Get().Print("Call target: %p", target);
    return target;
}
