// System calls made with the instruction itself, and the few byte and string
// helpers the hold needs. While other threads are held, one of them may own
// a lock that a hook on a C library function (mprotect, syscall,
// clock_gettime, read ...) takes in its detour; the engine then calls none
// of them, nor anything else a hook can divert. Results follow the kernel's
// rule: a value in [-4095, -1] is -errno.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"

namespace camrig::mh {

inline long RawSyscall(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    long ret;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return ret;
}

template <class P>
long Arg(P* pointer) {
    return reinterpret_cast<long>(pointer);
}

// Byte loops the compiler is told not to turn into library calls (see
// CMakeLists.txt): the library's own copy routines may be hooked too. They
// write code pages and other modules' images, which the sanitizers do not
// own.
CAMRIG_NO_SANITIZE_MEMORY inline void CopyBytes(void* to, const void* from, std::size_t n) {
    auto* t = static_cast<volatile std::uint8_t*>(to);
    const auto* f = static_cast<const volatile std::uint8_t*>(from);
    for (std::size_t i = 0; i < n; ++i) t[i] = f[i];
}

CAMRIG_NO_SANITIZE_MEMORY inline void ZeroBytes(void* to, std::size_t n) {
    auto* t = static_cast<volatile std::uint8_t*>(to);
    for (std::size_t i = 0; i < n; ++i) t[i] = 0;
}

inline std::size_t TextLength(const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Whether s begins with prefix.
inline bool StartsWith(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix) {
        if (*s != *prefix) return false;
    }
    return true;
}

}  // namespace camrig::mh
