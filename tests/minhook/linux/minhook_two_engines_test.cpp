// Two modules in one process, each with its own copy of the engine (two
// plug-ins built from this code): both must hold the threads and change code,
// one after the other and at the same time, whatever hold signal each takes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/minhook/code_bytes.h"
#include "tests/minhook/held_threads.h"
#include "tests/minhook/test_functions.h"
#include "tests/minhook/linux/run_in_child.h"

namespace {

struct FCopy {
    void* Module = nullptr;
    int (*Initialize)() = nullptr;
    int (*Uninitialize)() = nullptr;
    int (*Flip)(void*, int) = nullptr;

    explicit FCopy(const char* path) {
        Module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!Module) return;
        Initialize = reinterpret_cast<int (*)()>(dlsym(Module, "copy_initialize"));
        Uninitialize = reinterpret_cast<int (*)()>(dlsym(Module, "copy_uninitialize"));
        Flip = reinterpret_cast<int (*)(void*, int)>(dlsym(Module, "copy_flip"));
    }
    bool Loaded() const { return Initialize && Uninitialize && Flip; }
};

// CAMRIG_HOLD_SIGNAL as each copy initialises; null: unset.
const char* g_signal_a = nullptr;
const char* g_signal_b = nullptr;

void SetSignal(const char* signal) {
    if (signal) {
        setenv("CAMRIG_HOLD_SIGNAL", signal, 1);
    } else {
        unsetenv("CAMRIG_HOLD_SIGNAL");
    }
}

// 0 when everything worked; else which step failed, printed.
int BothCopies() {
    FCopy a(CAMRIG_ENGINE_COPY_A), b(CAMRIG_ENGINE_COPY_B);
    if (!a.Loaded() || !b.Loaded()) return std::printf("cannot load the copies: %s\n", dlerror()), 10;
    SetSignal(g_signal_a);
    const int initialised_a = a.Initialize();
    SetSignal(g_signal_b);
    const int initialised_b = b.Initialize();
    if (initialised_a != 0 || initialised_b != 0) return std::printf("initialise failed\n"), 11;
    if (const int failed = a.Flip(Addr(tf_jcc8), 5)) return std::printf("first copy, alone: %d failed\n", failed), 12;
    if (const int failed = b.Flip(Addr(tf_rip_load), 5)) return std::printf("second copy, alone: %d failed\n", failed), 13;
    std::atomic<int> failed_a{0}, failed_b{0};
    std::thread ta([&] { failed_a = a.Flip(Addr(tf_jcc8), 300); });
    std::thread tb([&] { failed_b = b.Flip(Addr(tf_rip_load), 300); });
    ta.join();
    tb.join();
    if (failed_a || failed_b) return std::printf("at the same time: %d and %d failed\n", failed_a.load(), failed_b.load()), 14;
    if (tf_jcc8(3, 0, 0, 0) != 6 || tf_rip_load(1, 0, 0, 0) != 1001) return std::printf("code left changed\n"), 15;
    if (b.Uninitialize() != 0 || a.Uninitialize() != 0) return std::printf("uninitialise failed\n"), 16;
    return 0;
}

TEST(MinHookTwoEngines, CopiesInOneProcessTakeTurns) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "this runtime defers the hold's signal to its own safe points";
#endif
    struct FCase {
        const char* Name;
        const char* SignalA;  // CAMRIG_HOLD_SIGNAL as each copy initialises
        const char* SignalB;
    };
    const FCase cases[] = {
        {"the default signal for both", nullptr, nullptr},
        {"one signal named for both", "SIGRTMIN+7", "SIGRTMIN+7"},
        {"a signal each", "SIGRTMIN+5", "SIGRTMIN+6"},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        g_signal_a = c.SignalA;
        g_signal_b = c.SignalB;
        EXPECT_EQ(RunInChild(BothCopies, std::chrono::seconds(60)), "exit 0");
    }
}

}  // namespace
