#include <dlfcn.h>

#include "platform/win32/posix/internal.h"

// A module is pinned by taking one more reference with RTLD_NODELETE: the
// dynamic linker then never unmaps it, whatever dlclose calls follow.
BOOL GetModuleHandleExW(DWORD flags, const wchar_t* name, HMODULE* module) {
    constexpr DWORD kSupported = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (module == nullptr || flags != kSupported || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    Dl_info info{};
    if (dladdr(name, &info) == 0 || info.dli_fname == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    void* pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (pinned == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The reference taken here is the pin itself; it is never given back.
    *module = static_cast<HMODULE>(info.dli_fbase);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
