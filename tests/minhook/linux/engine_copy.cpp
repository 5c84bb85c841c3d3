// A module with its own copy of the hook engine, as a second plug-in built
// from this code would have: only these calls are exported.
#include "platform/minhook/minhook.h"

namespace {
long Detour() { return -1; }
}  // namespace

extern "C" __attribute__((visibility("default"))) int copy_initialize() { return MH_Initialize(); }
extern "C" __attribute__((visibility("default"))) int copy_uninitialize() { return MH_Uninitialize(); }

// Hooks target, enables and disables it `rounds` times and removes it; the
// number of calls that failed.
extern "C" __attribute__((visibility("default"))) int copy_flip(void* target, int rounds) {
    int failed = MH_CreateHook(target, reinterpret_cast<void*>(&Detour), nullptr) != MH_OK;
    for (int i = 0; i < rounds; ++i) {
        failed += MH_EnableHook(target) != MH_OK;
        failed += MH_DisableHook(target) != MH_OK;
    }
    failed += MH_RemoveHook(target) != MH_OK;
    return failed;
}
