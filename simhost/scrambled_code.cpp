#include "simhost/scrambled_code.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform/compiler.h"
#include "simhost/host_functions.h"

namespace {

// Enough to break every pattern at its function's entry, and the call site
// that begins 36 bytes into the frame routine.
constexpr std::size_t kScrambledBytes = 64;
constexpr std::uint8_t kScrambleMask = 0xA5;

const void* const kScrambled[] = {
    reinterpret_cast<const void*>(&HostFrame),         reinterpret_cast<const void*>(&HostTargetPosition),
    reinterpret_cast<const void*>(&HostLockonState),   reinterpret_cast<const void*>(&HostPivotInterp),
    reinterpret_cast<const void*>(&HostCameraAnim),    reinterpret_cast<const void*>(&HostCameraZoom),
    reinterpret_cast<const void*>(&HostCollision),     reinterpret_cast<const void*>(&HostPalanquin),
};

// The code is writable between the two calls; the second gives it back its
// own protection.
bool Unprotect(const void* at, std::size_t size, unsigned long& old, std::string& error) {
#if defined(_WIN32)
    DWORD previous = 0;
    if (!VirtualProtect(const_cast<void*>(at), size, PAGE_EXECUTE_READWRITE, &previous)) {
        error = "VirtualProtect failed, error " + std::to_string(GetLastError());
        return false;
    }
    old = previous;
    return true;
#else
    (void)old;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(at) + size;
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        error = std::string("mprotect failed: ") + std::strerror(errno);
        return false;
    }
    return true;
#endif
}

void Reprotect(const void* at, std::size_t size, unsigned long old) {
#if defined(_WIN32)
    DWORD unused = 0;
    VirtualProtect(const_cast<void*>(at), size, static_cast<DWORD>(old), &unused);
    FlushInstructionCache(GetCurrentProcess(), at, size);
#else
    (void)old;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(at) + size;
    mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_EXEC);
#endif
}

// XOR is its own inverse: the same pass scrambles and restores. The bytes
// are code, which the thread sanitizer keeps no shadow for.
CAMRIG_NO_SANITIZE_THREAD bool FlipAll(std::string& error) {
    for (const void* code : kScrambled) {
        unsigned long old = 0;
        if (!Unprotect(code, kScrambledBytes, old, error)) return false;
        volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(const_cast<void*>(code));
        for (std::size_t i = 0; i < kScrambledBytes; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ kScrambleMask);
        Reprotect(code, kScrambledBytes, old);
    }
    return true;
}

}  // namespace

bool ScrambleCameraCode(std::string& error) { return FlipAll(error); }

bool RestoreCameraCode(std::string& error) { return FlipAll(error); }
