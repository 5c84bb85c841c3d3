// A page of code whose mapping a test can swap under a hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#if defined(_WIN32)

#include <windows.h>

// The same on Windows: the page starts an allocation of its own, so that the
// allocation can be released and a view of a section put in its place. The
// view is mapped for reading and execution only, so its pages can never be
// made writable.
struct FSwappableCode {
    static constexpr std::size_t kSize = 65536;  // the allocation granularity
    std::uint8_t* Code = nullptr;
    bool Viewed = false;
    FSwappableCode() {
        void* p = VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p) return;
        Code = static_cast<std::uint8_t*>(p);
        const std::uint8_t body[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
        std::memset(Code, 0xCC, 4096);
        std::memcpy(Code, body, sizeof body);
        DWORD old = 0;
        VirtualProtect(Code, kSize, PAGE_EXECUTE_READ, &old);
    }
    ~FSwappableCode() {
        if (!Code) return;
        if (Viewed) {
            UnmapViewOfFile(Code);
        } else {
            VirtualFree(Code, 0, MEM_RELEASE);
        }
    }
    bool LockAsSharedFile() {
        std::uint8_t page[4096];
        std::memcpy(page, Code, sizeof page);
        HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, kSize, nullptr);
        if (!section) return false;
        void* filler = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kSize);
        if (filler) {
            std::memcpy(filler, page, sizeof page);
            UnmapViewOfFile(filler);
        }
        void* view = nullptr;
        if (filler && VirtualFree(Code, 0, MEM_RELEASE)) {
            view = MapViewOfFileEx(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, kSize, Code);
        }
        CloseHandle(section);
        Viewed = view == Code;
        return Viewed;
    }
    bool Unlock() {
        std::uint8_t page[4096];
        std::memcpy(page, Code, sizeof page);
        if (!UnmapViewOfFile(Code)) return false;
        Viewed = false;
        if (VirtualAlloc(Code, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) != Code) return false;
        std::memcpy(Code, page, sizeof page);
        DWORD old = 0;
        return VirtualProtect(Code, kSize, PAGE_EXECUTE_READ, &old) != 0;
    }
    long Call() const { return reinterpret_cast<long (*)()>(Code)(); }
};

#else

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// A page of code at a fixed address whose mapping can be swapped for a
// read-only shared file mapping of the same bytes (whose pages can never be
// made writable) and back.
struct FSwappableCode {
    std::uint8_t* Code = nullptr;
    FSwappableCode() {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        Code = static_cast<std::uint8_t*>(p);
        const std::uint8_t body[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
        std::memset(Code, 0xCC, 4096);
        std::memcpy(Code, body, sizeof body);
        mprotect(Code, 4096, PROT_READ | PROT_EXEC);
    }
    ~FSwappableCode() {
        if (Code) munmap(Code, 4096);
    }
    bool LockAsSharedFile() {
        std::uint8_t page[4096];
        std::memcpy(page, Code, sizeof page);
        std::string path = ::testing::TempDir() + "camrig_mh_XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0) return false;
        const bool written = write(fd, page, sizeof page) == static_cast<ssize_t>(sizeof page);
        close(fd);
        const int ro = open(path.c_str(), O_RDONLY);
        unlink(path.c_str());
        if (!written || ro < 0) return false;
        void* p = mmap(Code, sizeof page, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED, ro, 0);
        close(ro);
        return p == Code;
    }
    bool Unlock() {
        std::uint8_t page[4096];
        std::memcpy(page, Code, sizeof page);
        if (mmap(Code, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != Code) {
            return false;
        }
        std::memcpy(Code, page, sizeof page);
        return mprotect(Code, 4096, PROT_READ | PROT_EXEC) == 0;
    }
    long Call() const { return reinterpret_cast<long (*)()>(Code)(); }
};


#endif
