// The address space on Windows: VirtualQuery, VirtualAlloc and VirtualProtect,
// and the loaded images' section tables.
#include "platform/minhook/os.h"

#include <algorithm>

#include "platform/minhook/windows/layer.h"
#include "platform/minhook/windows/nt_api.h"

namespace camrig::mh {
namespace {

DWORD ToNative(unsigned prot) {
    const bool r = prot & PROT_R, w = prot & PROT_W, x = prot & PROT_X;
    if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (w) return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

// Guard pages fault on first touch and count as unreadable.
unsigned FromNative(DWORD protect) {
    if (protect & PAGE_GUARD) return PROT_NONE_;
    switch (protect & 0xFF) {
    case PAGE_READONLY:
        return PROT_R;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
        return PROT_R | PROT_W;
    case PAGE_EXECUTE:
        return PROT_X;
    case PAGE_EXECUTE_READ:
        return PROT_R | PROT_X;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return PROT_R | PROT_W | PROT_X;
    default:
        return PROT_NONE_;
    }
}

bool Query(std::uintptr_t address, MEMORY_BASIC_INFORMATION& info) {
    return VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == sizeof info;
}

using win::PageOf;

const IMAGE_NT_HEADERS64* ImageHeaders(std::uintptr_t base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

}  // namespace

bool QueryRegion(std::uintptr_t address, FRegion& out) {
    MEMORY_BASIC_INFORMATION info;
    if (!Query(address, info) || info.State != MEM_COMMIT) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    out.Begin = begin;
    out.End = begin + info.RegionSize;
    out.Prot = FromNative(info.Protect);
    out.Shared = info.Type == MEM_MAPPED;
    return true;
}

// Every allocation carries one more page than asked for, right after the
// memory handed out: the records of its function table (unwind_table.cpp).
void* AllocateNear(std::uintptr_t lo, std::uintptr_t hi, std::size_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t granularity = system.dwAllocationGranularity;
    size = (size + kPageSize - 1) & ~(kPageSize - 1);
    const std::size_t reserved = size + kPageSize;
    lo = std::max(lo, reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress));
    hi = std::min(hi, reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress));
    if (hi < lo || hi - lo + 1 < size) return nullptr;
    const std::uintptr_t center = lo + (hi - lo) / 2;
    const auto align_up = [granularity](std::uintptr_t a) { return (a + granularity - 1) & ~(granularity - 1); };
    const auto align_down = [granularity](std::uintptr_t a) { return a & ~(granularity - 1); };
    const auto fits = [lo, hi, size](std::uintptr_t a) { return a >= lo && a <= hi && hi - a + 1 >= size; };

    // Two walks from the centre, one up and one down, always advancing the
    // one nearer to it; each step is one allocation granule or one region.
    std::uintptr_t up = align_up(center);
    std::uintptr_t down = align_down(center) >= granularity ? align_down(center) - granularity : 0;
    bool up_open = fits(up), down_open = down != 0 && fits(down);
    while (up_open || down_open) {
        const bool take_up = up_open && (!down_open || up - center <= center - down);
        const std::uintptr_t at = take_up ? up : down;
        MEMORY_BASIC_INFORMATION info;
        if (!Query(at, info)) {
            (take_up ? up_open : down_open) = false;
            continue;
        }
        const auto region_end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (info.State == MEM_FREE && region_end - at >= reserved) {
            void* p = VirtualAlloc(reinterpret_cast<void*>(at), reserved, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            if (p) {
                win::RegisterCodeMemory(p, size);
                return p;
            }
        }
        if (take_up) {
            // Past this region (free but too small, or taken).
            up = align_up(std::max(region_end, at + 1));
            up_open = up > at && fits(up);
        } else {
            // Below the allocation that holds at, or one granule lower when
            // at is free.
            const std::uintptr_t base =
                info.State == MEM_FREE ? at : reinterpret_cast<std::uintptr_t>(info.AllocationBase);
            down = align_down(std::min(base, at));
            down = down >= granularity ? down - granularity : 0;
            down_open = down != 0 && down < at && fits(down);
        }
    }
    return nullptr;
}

void FreePages(void* address, std::size_t) {
    if (!address) return;
    win::UnregisterCodeMemory(address);
    VirtualFree(address, 0, MEM_RELEASE);
}

bool Protect(std::uintptr_t address, std::size_t size, unsigned prot) {
    const std::uintptr_t begin = PageOf(address);
    const std::uintptr_t end = PageOf(address + size + kPageSize - 1);
    DWORD old = 0;
    return VirtualProtect(reinterpret_cast<void*>(begin), end - begin, ToNative(prot), &old) != 0;
}

bool QueryPatchPages(const FCodeRange* patches, std::size_t count, FPatchPages* out) {
    for (std::size_t i = 0; i < count; ++i) {
        FPatchPages& pages = out[i];
        pages = {};
        const std::uintptr_t first = PageOf(patches[i].Begin);
        const std::uintptr_t last = PageOf(patches[i].End - 1);
        if (patches[i].End <= patches[i].Begin || last - first > kPageSize) return false;
        for (std::uintptr_t page = first; page <= last; page += kPageSize) {
            MEMORY_BASIC_INFORMATION info;
            if (!Query(page, info) || info.State != MEM_COMMIT) return false;
            pages.Page[pages.Count] = page;
            pages.Prot[pages.Count] = FromNative(info.Protect);
            ++pages.Count;
        }
    }
    return true;
}

void FlushInstructionCache(const void* address, std::size_t size) {
    ::FlushInstructionCache(GetCurrentProcess(), address, size);
}

void AroundFork(void (*)(), void (*)()) {}

// From the image's section table: executable sections are code, the other
// readable ones data.
bool ModuleImageAt(std::uintptr_t address, FModuleImage& out) {
    out = {};
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        !module) {
        return false;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const IMAGE_NT_HEADERS64* nt = ImageHeaders(base);
    if (!nt) return false;
    const std::uintptr_t image_end = base + nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD flags = section->Characteristics;
        if (!(flags & IMAGE_SCN_MEM_READ) || (flags & IMAGE_SCN_MEM_DISCARDABLE)) continue;
        const std::uintptr_t begin = base + section->VirtualAddress;
        const std::uintptr_t end = std::min(image_end, begin + section->Misc.VirtualSize);
        if (begin >= end) continue;
        (flags & IMAGE_SCN_MEM_EXECUTE ? out.Code : out.Data).push_back({begin, end});
    }
    return true;
}

}  // namespace camrig::mh
