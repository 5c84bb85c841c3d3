// The compiler-specific constructs camrig uses, all in one place. GCC and
// Clang (Linux, mingw-w64) take the first branch; a Windows compiler such as
// MSVC or clang-cl needs only the second.
#pragma once

#if defined(__GNUC__) || defined(__clang__)

#define CAMRIG_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
// Code compiled for AVX2 inside a baseline x86-64 binary; call it only after
// CpuHasAvx2().
#define CAMRIG_TARGET_AVX2 __attribute__((target("avx2")))
// Reads of memory the sanitizers do not own (another module's image).
#define CAMRIG_NO_SANITIZE_MEMORY __attribute__((no_sanitize("address", "thread")))
// Reads of bytes another thread rewrites on purpose (code being patched).
#define CAMRIG_NO_SANITIZE_THREAD __attribute__((no_sanitize("thread")))
// The Microsoft x64 calling convention, for host functions built outside Windows.
#define CAMRIG_MS_ABI __attribute__((ms_abi))
// The System V x64 calling convention, for hand-written code built for it on Windows.
#define CAMRIG_SYSV_ABI __attribute__((sysv_abi))
// Constructed before the other statics of the binary (on ELF; a DLL's
// statics are constructed in link order, before DllMain, anyway).
#if defined(_WIN32)
#define CAMRIG_EARLY_INIT
#else
#define CAMRIG_EARLY_INIT __attribute__((init_priority(101)))
#endif

namespace camrig {
inline bool CpuHasAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
}  // namespace camrig

#elif defined(_MSC_VER)

#include <intrin.h>

#define CAMRIG_PRINTF_FORMAT(format_index, first_arg)
#define CAMRIG_TARGET_AVX2
#define CAMRIG_NO_SANITIZE_MEMORY __declspec(no_sanitize_address)
#define CAMRIG_NO_SANITIZE_THREAD
#define CAMRIG_MS_ABI
#define CAMRIG_SYSV_ABI
#define CAMRIG_EARLY_INIT

namespace camrig {
// AVX2 needs the instruction set (leaf 7, EBX bit 5) and the OS saving the
// YMM state (OSXSAVE, and XCR0 bits 1 and 2).
inline bool CpuHasAvx2() {
    static const bool have = [] {
        int regs[4];
        __cpuid(regs, 1);
        if ((regs[2] & (1 << 27)) == 0) return false;
        if ((_xgetbv(0) & 0x6) != 0x6) return false;
        __cpuidex(regs, 7, 0);
        return (regs[1] & (1 << 5)) != 0;
    }();
    return have;
}
}  // namespace camrig

#else
#error "camrig builds with GCC, Clang or MSVC"
#endif
