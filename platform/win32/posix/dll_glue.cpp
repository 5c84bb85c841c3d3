// What the Windows loader does for a DLL: DllMain with process attach when the
// library is loaded and with process detach when it is unloaded, given the
// library's own module handle (its base address).
#include <dlfcn.h>

#include "runtime/dll_main.h"

namespace {

HMODULE OwnModule() {
    static const int anchor = 0;  // any object inside this library
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

__attribute__((constructor)) void AttachLibrary() { DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void DetachLibrary() { DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace
