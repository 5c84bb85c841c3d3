// Hooks on the C library functions an engine could use while it holds the
// other threads, with detours that take a lock: a held thread may own that
// lock, so any call of them from inside a hold would wait for good. Each
// detour here waits a bounded time instead and counts the waits that ran
// out; none may.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/minhook/minhook.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/held_threads.h"
#include "tests/minhook/test_functions.h"

namespace {

// The test's own clock and sleep, made with the instruction: the functions
// under test are hooked.
long RawCall(long nr, long a = 0, long b = 0) {
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return ret;
}

std::int64_t NowNs() {
    timespec t{};
    RawCall(SYS_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&t));
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_waits_ran_out{0};

// Held for the length of a detour; a wait that outlasts any hold counts.
struct FDetourLock {
    bool Taken = false;
    FDetourLock() {
        const std::int64_t deadline = NowNs() + 300000000;
        while (!(Taken = pthread_mutex_trylock(&g_lock) == 0) && NowNs() < deadline) RawCall(SYS_sched_yield);
        if (!Taken) g_waits_ran_out.fetch_add(1);
    }
    ~FDetourLock() {
        if (Taken) pthread_mutex_unlock(&g_lock);
    }
};

void* g_original = nullptr;

int MprotectDetour(void* a, std::size_t n, int p) {
    FDetourLock lock;
    return reinterpret_cast<int (*)(void*, std::size_t, int)>(g_original)(a, n, p);
}
int ClockDetour(clockid_t c, timespec* t) {
    FDetourLock lock;
    return reinterpret_cast<int (*)(clockid_t, timespec*)>(g_original)(c, t);
}
long SyscallDetour(long nr, long a, long b, long c, long d, long e, long f) {
    FDetourLock lock;
    return reinterpret_cast<long (*)(long, long, long, long, long, long, long)>(g_original)(nr, a, b, c, d, e, f);
}
long ReadDetour(int fd, void* buffer, std::size_t size) {
    FDetourLock lock;
    return reinterpret_cast<long (*)(int, void*, std::size_t)>(g_original)(fd, buffer, size);
}
int OpenatDetour(int dir, const char* path, int flags, int mode) {
    FDetourLock lock;
    return reinterpret_cast<int (*)(int, const char*, int, int)>(g_original)(dir, path, flags, mode);
}

TEST(MinHookSelfUse, NoHookedLibraryCallWhileThreadsAreHeld) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "this runtime defers the hold's signal to its own safe points";
#endif
    struct FCase {
        const char* Name;
        void* Detour;
    };
    const FCase cases[] = {
        {"mprotect", Addr(MprotectDetour)}, {"clock_gettime", Addr(ClockDetour)}, {"syscall", Addr(SyscallDetour)},
        {"read", Addr(ReadDetour)},         {"openat", Addr(OpenatDetour)},
    };
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        void* function = dlsym(libc, c.Name);
        ASSERT_NE(function, nullptr);
        ASSERT_EQ(MH_CreateHook(function, c.Detour, &g_original), MH_OK);
        ASSERT_EQ(MH_EnableHook(function), MH_OK);
        g_waits_ran_out = 0;
        // Owns the detours' lock nearly all the time, so a hold finds it
        // owning it; lets go now and then so that calls outside a hold pass.
        std::atomic<bool> stop{false};
        std::thread owner([&] {
            while (!stop.load()) {
                pthread_mutex_lock(&g_lock);
                const std::int64_t until = NowNs() + 2000000;
                while (NowNs() < until && !stop.load()) {
                }
                pthread_mutex_unlock(&g_lock);
                const timespec gap = {0, 50000};
                RawCall(SYS_nanosleep, reinterpret_cast<long>(&gap), 0);
            }
        });
        for (int round = 0; round < 10; ++round) {
            ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(tf_jcc8), nullptr), MH_OK);
            EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
            EXPECT_EQ(MH_DisableHook(Addr(tf_short_steps)), MH_OK);
            EXPECT_EQ(MH_RemoveHook(Addr(tf_short_steps)), MH_OK);
        }
        stop = true;
        owner.join();
        EXPECT_EQ(g_waits_ran_out.load(), 0);
        ASSERT_EQ(MH_RemoveHook(function), MH_OK);
    }
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    dlclose(libc);
}

}  // namespace
