// Windows: what the loader's lock costs a change of hooks. A hold tries for
// the lock (process exit takes it before it ends the other threads) before
// anyone is held; a game's loader keeps it busy at start. Each line times
// enable/disable changes of one hook, with the loader idle, with a thread
// loading and freeing a library in a loop, and with a thread that keeps the
// lock for the whole phase.
//
//   loader_lock_bench [CHANGES]   default 200 changes per phase
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/minhook/minhook.h"

namespace {

// A function of this program to hook: a jump over padding never in use.
__attribute__((noinline)) int Target(int x) {
    asm volatile("" ::: "memory");
    return x * 3 + 1;
}
int (*g_original)(int) = nullptr;
int Detour(int x) { return g_original(x) + 1; }

using LockLoaderFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockLoaderFn = LONG(NTAPI*)(ULONG, ULONG_PTR);

double Ms(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
    return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

// Times `changes` changes (enable and disable alternately); false on a failed one.
bool Phase(const char* name, int changes) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    std::vector<double> ms;
    for (int i = 0; i < changes; ++i) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        const MH_STATUS s = i % 2 == 0 ? MH_EnableHook(reinterpret_cast<void*>(&Target))
                                       : MH_DisableHook(reinterpret_cast<void*>(&Target));
        QueryPerformanceCounter(&b);
        if (s != MH_OK) {
            std::fprintf(stderr, "loader_lock_bench: %s: change %d: %s\n", name, i, MH_StatusToString(s));
            return false;
        }
        ms.push_back(Ms(a, b, f));
    }
    if (changes % 2) MH_DisableHook(reinterpret_cast<void*>(&Target));
    std::sort(ms.begin(), ms.end());
    std::printf("loader=%s changes=%d change_ms_median=%.3f change_ms_max=%.3f\n", name, changes, ms[ms.size() / 2],
                ms.back());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    if (changes < 1) {
        std::fprintf(stderr, "usage: loader_lock_bench [CHANGES]  (CHANGES >= 1)\n");
        return 2;
    }
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto lock =
        reinterpret_cast<LockLoaderFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    const auto unlock =
        reinterpret_cast<UnlockLoaderFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    if (!lock || !unlock || MH_Initialize() != MH_OK ||
        MH_CreateHook(reinterpret_cast<void*>(&Target), reinterpret_cast<void*>(&Detour),
                      reinterpret_cast<void**>(&g_original)) != MH_OK) {
        std::fprintf(stderr, "loader_lock_bench: cannot set up the hook\n");
        return 1;
    }
    bool ok = Phase("idle", changes);

    std::atomic<bool> stop{false};
    std::atomic<long> loads{0};
    std::thread churn([&] {
        while (!stop.load()) {
            if (HMODULE m = LoadLibraryW(L"dbghelp.dll")) FreeLibrary(m);
            loads.fetch_add(1);
        }
    });
    ok = ok && Phase("load-free-loop", changes);
    stop = true;
    churn.join();

    stop = false;
    std::atomic<bool> held{false};
    std::thread keeper([&] {
        ULONG_PTR cookie = 0;
        lock(0, nullptr, &cookie);
        held = true;
        while (!stop.load()) Sleep(1);
        unlock(0, cookie);
    });
    while (!held.load()) std::this_thread::yield();
    ok = ok && Phase("kept", std::min(changes, 40));
    stop = true;
    keeper.join();
    MH_Uninitialize();
    return ok ? 0 : 1;
}
