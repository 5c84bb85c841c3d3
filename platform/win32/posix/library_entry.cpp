// What the Windows loader does for a DLL: DllMain with process attach when the
// library is loaded and with process detach when it is unloaded, given the
// library's own module handle (its base address). Only a library that links
// dll_glue.cpp takes this object in (see there for why it lives here).
#include <dlfcn.h>

#include "runtime/dll_main.h"

namespace win32_posix {

void LibraryEntryGlue() {}

}  // namespace win32_posix

namespace {

HMODULE OwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&win32_posix::LibraryEntryGlue), &info) == 0) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

__attribute__((constructor)) void AttachLibrary() { DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void DetachLibrary() { DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace
