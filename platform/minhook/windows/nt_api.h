// Our declarations of the system functions and records the Windows layer uses
// beyond what mingw-w64's headers declare. Each function is looked up in its
// DLL at run time: a system without it goes on without the step it serves.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace camrig::mh::nt {

using Status = LONG;
inline constexpr Status kNoMoreEntries = static_cast<Status>(0x8000001AL);

// ntdll: the next thread of a process after `thread` (null: the first), opened
// with `access`.
using GetNextThreadFn = Status(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                       ULONG flags, HANDLE* next);

// ntdll: the loader's lock. With kTryOnly, disposition says whether it was taken.
using LockLoaderFn = Status(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderFn = Status(NTAPI*)(ULONG flags, ULONG_PTR cookie);
inline constexpr ULONG kLoaderLockTryOnly = 2;
inline constexpr ULONG kLoaderLockAcquired = 1;

// kernel32: a process's mitigation policy; the value for shadow stacks is
// the system's ProcessUserShadowStackPolicy, its first flag "enabled".
using GetMitigationPolicyFn = BOOL(WINAPI*)(HANDLE process, int policy, void* buffer, SIZE_T size);
inline constexpr int kUserShadowStackPolicy = 15;
inline constexpr int kDynamicCodePolicy = 2;
inline constexpr DWORD kPolicyEnabled = 1;  // bit 0 of either policy's flags

// The function named in the loaded module, as type F; null when either is missing.
template <class F>
F Proc(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    const FARPROC proc = handle ? GetProcAddress(handle, name) : nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace camrig::mh::nt
