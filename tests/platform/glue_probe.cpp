// A stand-in plug-in: the real load/unload glue around a DllMain that records
// what it was given, and a global that needs dynamic initialisation, which must
// be done before DllMain runs.
#include <string>

#include "runtime/dll_main.h"
#include "tests/platform/glue_probe.h"

namespace {
std::string Initialised = std::string(40, 'x') + " set by a dynamic initialiser";
FGlueRecord Record;
}  // namespace

BOOL WINAPI DllMain(HMODULE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Record.AttachModule = module;
        Record.GlobalsReadyAtAttach = Initialised.size() == 40 + 29;
        ++Record.Attaches;
    } else if (reason == DLL_PROCESS_DETACH && Record.Detaches != nullptr) {
        ++*Record.Detaches;
    }
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) FGlueRecord* GlueProbeRecord() { return &Record; }
