// A page of code at the bottom of the address space with everything else
// within 2 GB of it taken, so no trampoline can be placed near it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>

#include <cstdio>
#endif

struct FCrowdedCode {
    unsigned char* Code = nullptr;  // null when the low address space is not free here

#if defined(_WIN32)
    std::vector<void*> Reserved;
    // Every free gap below 2 GB and a little, reserved; the lowest one also
    // holds the code.
    FCrowdedCode() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const std::uintptr_t granularity = system.dwAllocationGranularity;
        const std::uintptr_t limit = 0x90000000;
        auto at = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
        while (at < limit) {
            MEMORY_BASIC_INFORMATION info;
            if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) != sizeof info) break;
            const auto region_end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
            const std::uintptr_t end = region_end < limit ? region_end : limit;
            // Allocations start on the granularity; the rest of a gap can be had by nobody.
            const std::uintptr_t begin = (at + granularity - 1) & ~(granularity - 1);
            if (info.State == MEM_FREE && begin < end && !Reserve(begin, end - begin)) {
                // Wine keeps parts of some gaps for itself, though they show
                // as free: take what can be had, one granule at a time.
                for (std::uintptr_t g = begin; g < end; g += granularity) {
                    Reserve(g, end - g < granularity ? end - g : granularity);
                }
            }
            at = region_end;
        }
        if (Reserved.empty() || reinterpret_cast<std::uintptr_t>(Reserved.front()) + 0x80000000u >= limit) return;
        auto* page = static_cast<unsigned char*>(VirtualAlloc(Reserved.front(), 4096, MEM_COMMIT, PAGE_READWRITE));
        if (!page) return;
        Fill(page);
        DWORD old = 0;
        if (VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old)) Code = page;
    }
    ~FCrowdedCode() {
        for (void* p : Reserved) VirtualFree(p, 0, MEM_RELEASE);
    }
    bool Reserve(std::uintptr_t begin, std::size_t size) {
        void* p = VirtualAlloc(reinterpret_cast<void*>(begin), size, MEM_RESERVE, PAGE_NOACCESS);
        if (p) Reserved.push_back(p);
        return p != nullptr;
    }
#else
    void* Reserved = MAP_FAILED;
    std::size_t Size = 0;
    FCrowdedCode() {
        long min_addr = 0x10000;
        if (FILE* f = std::fopen("/proc/sys/vm/mmap_min_addr", "r")) {
            if (std::fscanf(f, "%ld", &min_addr) != 1) min_addr = 0x10000;
            std::fclose(f);
        }
        const auto base = static_cast<std::uintptr_t>(min_addr > 0x10000 ? min_addr : 0x10000);
        for (const std::uintptr_t end : {std::uintptr_t{0x80010000}, std::uintptr_t{0x7FFF8000}}) {
            Size = end - base;
            Reserved = mmap(reinterpret_cast<void*>(base), Size, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
            if (Reserved != MAP_FAILED) break;
        }
        if (Reserved == MAP_FAILED || reinterpret_cast<std::uintptr_t>(Reserved) != base) return;
        auto* page = static_cast<unsigned char*>(Reserved);
        if (mprotect(page, 4096, PROT_READ | PROT_WRITE) != 0) return;
        Fill(page);
        if (mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0) Code = page;
    }
    ~FCrowdedCode() {
        if (Reserved != MAP_FAILED) munmap(Reserved, Size);
    }
#endif
    FCrowdedCode(const FCrowdedCode&) = delete;
    FCrowdedCode& operator=(const FCrowdedCode&) = delete;

private:
    static void Fill(unsigned char* page) {
        const unsigned char body[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
        std::memcpy(page, body, sizeof body);
    }
};
