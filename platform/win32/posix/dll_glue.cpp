// The plug-in module's link to its load/unload glue (library_entry.cpp).
//
// The glue's constructor must run after every dynamic initialiser of the
// plug-in, since DllMain uses the plug-in's globals. The linker runs them in the
// order their objects enter the link, and this file enters first, so the
// constructor lives in the stand-in's archive instead: that archive is the last
// the plug-in links (everything depends on it), so the glue object is taken in
// after the code it calls. This file only pulls it (and DllMain) in.
#include "runtime/dll_main.h"

namespace win32_posix {
void LibraryEntryGlue();
}

namespace {
__attribute__((used)) void* const PullGlue[] = {reinterpret_cast<void*>(&DllMain),
                                                 reinterpret_cast<void*>(&win32_posix::LibraryEntryGlue)};
}
