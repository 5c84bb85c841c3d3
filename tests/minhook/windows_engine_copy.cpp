// A library with its own copy of the hook engine, as a second plug-in built
// from this code would have: only these calls are exported.
#include "platform/minhook/minhook.h"

#include <cstdio>

#include "platform/minhook/hold_failure.h"

namespace {
long Detour() { return -1; }

// 1 for a call that failed, with the reason printed.
int Failed(MH_STATUS status) {
    if (status == MH_OK) return 0;
    std::printf("[ note     ] %s: %s\n", MH_StatusToString(status), camrig::mh::LastHoldFailureText());
    return 1;
}
}  // namespace

extern "C" __declspec(dllexport) int copy_initialize() { return MH_Initialize(); }
extern "C" __declspec(dllexport) int copy_uninitialize() { return MH_Uninitialize(); }

// Hooks target, enables and disables it `rounds` times and removes it; the
// number of calls that failed.
extern "C" __declspec(dllexport) int copy_flip(void* target, int rounds) {
    int failed = MH_CreateHook(target, reinterpret_cast<void*>(&Detour), nullptr) != MH_OK;
    for (int i = 0; i < rounds; ++i) {
        failed += Failed(MH_EnableHook(target));
        failed += Failed(MH_DisableHook(target));
    }
    failed += MH_RemoveHook(target) != MH_OK;
    return failed;
}
