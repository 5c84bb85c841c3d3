#include "platform/minhook/windows/exit_lock.h"

#include "platform/minhook/windows/nt_api.h"

namespace camrig::mh::win {
namespace {

struct FExitLock {
    nt::LockLoaderFn Lock = nullptr;
    nt::UnlockLoaderFn Unlock = nullptr;
    ULONG_PTR Cookie = 0;
    bool Looked = false;
    bool Taken = false;
};
FExitLock g_exit_lock;

bool TryOnce() {
    ULONG disposition = 0;
    return g_exit_lock.Lock(nt::kLoaderLockTryOnly, &disposition, &g_exit_lock.Cookie) >= 0 &&
           disposition == nt::kLoaderLockAcquired;
}

}  // namespace

// Tried, with the processor given up in between, until the budget is spent:
// measured by the performance counter, since Sleep(1) lasts a timer tick
// (15.6 ms unless raised) on Windows and a loader that loads and frees
// libraries in a loop frees the lock for moments only.
void FindExitLock() {
    if (g_exit_lock.Looked) return;
    g_exit_lock.Looked = true;
    g_exit_lock.Lock = nt::Proc<nt::LockLoaderFn>(L"ntdll.dll", "LdrLockLoaderLock");
    g_exit_lock.Unlock = nt::Proc<nt::UnlockLoaderFn>(L"ntdll.dll", "LdrUnlockLoaderLock");
    if (!g_exit_lock.Unlock) g_exit_lock.Lock = nullptr;
}

bool TakeExitLock() {
    if (!g_exit_lock.Lock) return false;
    if (TryOnce()) return g_exit_lock.Taken = true;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const long long budget = frequency.QuadPart * kExitLockBudgetUs / 1000000;
    for (int round = 0;; ++round) {
        // Yield first; after a while sleep, so a long-held lock does not
        // cost a processor the whole budget.
        if (round < 64) {
            SwitchToThread();
        } else {
            Sleep(round < 256 ? 0 : 1);
        }
        if (TryOnce()) return g_exit_lock.Taken = true;
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= budget) return false;
    }
}

void ReturnExitLock() {
    if (!g_exit_lock.Taken) return;
    g_exit_lock.Taken = false;
    g_exit_lock.Unlock(0, g_exit_lock.Cookie);
}

}  // namespace camrig::mh::win
