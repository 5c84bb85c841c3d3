// Holding the other threads: threads that cannot be held, threads inside
// handlers of their own, forks, the host's own use of the hold signal, and
// threads on small stacks. Scenarios that kill the process when the engine
// gets them wrong run in a forked child.
#include <gtest/gtest.h>

#include <alloca.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "platform/minhook/os.h"
#include "platform/minhook/linux/slice.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/held_threads.h"
#include "tests/minhook/test_functions.h"
#include "tests/minhook/linux/run_in_child.h"

// The sanitizers' runtimes need far more stack than a thread on its last few
// hundred bytes has.
#if defined(CAMRIG_NO_LIVE_PATCHING) || defined(__SANITIZE_ADDRESS__)
#define CAMRIG_SANITIZER_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAMRIG_SANITIZER_STACKS 1
#endif
#endif

namespace {

using camrig::mh::EHoldFailure;
using camrig::mh::LastHoldFailure;

constexpr long kDetourOffset = 1000;
TestFn g_orig_steps = nullptr;
CAMRIG_SYSV_ABI long StepsDetour(long a, long b, long c, long d) { return g_orig_steps(a, b, c, d) + kDetourOffset; }

long (*g_orig_read)(long, void*, long) = nullptr;
long ReadDetour(long fd, void* buffer, long size) { return g_orig_read(fd, buffer, size); }

int Tid() { return static_cast<int>(syscall(SYS_gettid)); }

// sched_setattr's flag for a policy that children do not inherit.
constexpr std::uint64_t SCHED_RESET_ON_FORK_FLAG = 0x01;

void BlockAllSignals(bool block) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &all, nullptr);
}

// A thread that keeps calling the hooked function while a hold happens.
struct FCaller {
    std::atomic<bool> Stop{false};
    std::atomic<long> Calls{0};
    std::thread Thread{[this] {
        while (!Stop.load()) {
            tf_short_steps(1, 0, 0, 0);
            Calls.fetch_add(1);
        }
    }};
    ~FCaller() {
        Stop = true;
        Thread.join();
    }
};

// ---- threads that cannot be held -------------------------------------------

// Both shapes of a thread that blocks the hold signal: napping between calls
// of the hooked function (its nap could end while the bytes change), and
// running. Neither is held, so every change fails at once, names a blocking
// thread, and lets the others go; nothing ever runs half-written bytes.
TEST(MinHookHoldBlocked, ThreadsThatBlockTheSignalFailEveryChange) {
    struct FCase {
        const char* Name;
        int Threads;
        bool Nap;
    };
    for (const FCase c : {FCase{"12 nappers", 12, true}, FCase{"one spinner", 1, false}}) {
        SCOPED_TRACE(c.Name);
        const auto before = CodeBytes(Addr(tf_short_steps));
        ASSERT_EQ(MH_Initialize(), MH_OK);
        ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)),
                  MH_OK);
        std::atomic<bool> stop{false};
        std::atomic<long> wrong{0};
        std::atomic<int> ready{0};
        std::vector<int> tids(c.Threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < c.Threads; ++t) {
            threads.emplace_back([&, t] {
                BlockAllSignals(true);
                tids[t] = Tid();
                ready.fetch_add(1);
                for (long i = 1; !stop.load(); ++i) {
                    if (tf_short_steps(i, 0, 0, 0) != i + 7) wrong.fetch_add(1);
                    if (c.Nap) std::this_thread::sleep_for(std::chrono::microseconds(20 + (i * 37) % 100));
                }
            });
        }
        // A thread that takes signals keeps running through every attempt.
        std::atomic<long> open_calls{0};
        std::thread open_caller([&] {
            while (!stop.load()) open_calls.fetch_add(1);
        });
        while (ready.load() < c.Threads) std::this_thread::yield();

        int not_failed = 0;
        int unnamed = 0;
        for (int round = 0; round < 100; ++round) {
            not_failed += MH_EnableHook(Addr(tf_short_steps)) != MH_UNKNOWN;
            const auto& failure = LastHoldFailure();
            bool named = failure.Reason == EHoldFailure::ThreadRefuses;
            bool listed = false;
            for (int tid : tids) listed = listed || tid == failure.Thread;
            unnamed += !(named && listed);
        }
        EXPECT_EQ(not_failed, 0);
        EXPECT_EQ(unnamed, 0);
        EXPECT_NE(std::string(camrig::mh::LastHoldFailureText()).find("blocks the hold signal"), std::string::npos);
        EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
        const long seen = open_calls.load();
        while (open_calls.load() == seen) std::this_thread::yield();  // released

        stop = true;
        for (auto& t : threads) t.join();
        open_caller.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(MH_Uninitialize(), MH_OK);
    }
}

// The system call a thread sleeps in, from its syscall file; -1 if unknown.
long SleepingCall(int tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", tid);
    FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    long number = -1;
    if (std::fscanf(f, "%ld", &number) != 1) number = -1;
    std::fclose(f);
    return number;
}

// A thread inside vfork takes no signal until its child execs or exits, which
// may be seconds away: it cannot be held. The change fails at once, naming
// it, while the child still lives; once it is back, changes work again.
TEST(MinHookHoldBlocked, ThreadInVforkEndsTheAttemptAtOnce) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "this runtime turns vfork into fork";
#endif
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    std::atomic<int> parent{0};
    std::atomic<pid_t> child{0};
    std::thread forker([&] {
        parent = Tid();
        const pid_t pid = vfork();
        if (pid == 0) {
            const timespec nap = {3, 0};
            syscall(SYS_nanosleep, &nap, nullptr);
            _exit(0);
        }
        child = pid;
    });
    while (parent.load() == 0 || SleepingCall(parent.load()) != SYS_vfork) std::this_thread::yield();
    EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_UNKNOWN);
    EXPECT_EQ(LastHoldFailure().Reason, EHoldFailure::ThreadUnreachable);
    EXPECT_EQ(LastHoldFailure().Thread, parent.load());
    EXPECT_NE(std::string(camrig::mh::LastHoldFailureText()).find("vfork"), std::string::npos)
        << camrig::mh::LastHoldFailureText();
    EXPECT_EQ(child.load(), 0) << "the change ended only once the child had gone";
    forker.join();
    int status = 0;
    waitpid(child.load(), &status, 0);
    EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
    EXPECT_EQ(tf_short_steps(1, 0, 0, 0), 8 + kDetourOffset);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// A thread asleep with the signal blocked is sent at most one request, however
// many holds fail on it: requests must not pile up to RLIMIT_SIGPENDING.
TEST(MinHookHoldBlocked, RequestsNeverPileUp) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    std::atomic<int> phase{0};
    int queued = -1;
    std::thread sleeper([&] {
        BlockAllSignals(true);
        phase = 1;
        while (phase.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Takes every queued instance of the hold signal, one by one.
        sigset_t hold;
        sigemptyset(&hold);
        sigaddset(&hold, SIGRTMIN + 4);
        const timespec none = {0, 0};
        queued = 0;
        while (sigtimedwait(&hold, nullptr, &none) > 0) ++queued;
        BlockAllSignals(false);
    });
    while (phase.load() == 0) std::this_thread::yield();
    int failed = 0;
    for (int i = 0; i < 50; ++i) failed += MH_EnableHook(Addr(tf_short_steps)) == MH_UNKNOWN;
    phase = 2;
    sleeper.join();
    EXPECT_EQ(failed, 50);
    EXPECT_LE(queued, 1);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// ---- a thread inside a handler of its own ----------------------------------

int g_wake_pipe[2];
std::atomic<int> g_in_handler{0};

// The host's handler: it interrupted a read inside the displaced bytes and
// waits there, signals open, while the hook is enabled.
void WaitingHostHandler(int) {
    g_in_handler = 1;
    char byte;
    while (read(g_wake_pipe[0], &byte, 1) < 0) {
    }
    g_in_handler = 2;
}

bool InstallWaitingHostHandler() {
    if (pipe(g_wake_pipe) != 0) return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = WaitingHostHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

// Once the reader is asleep in its read, the host's handler interrupts it and
// sleeps in a read of its own.
void InterruptInItsRead(const std::atomic<int>& tid) {
    while (tid.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR1);
    while (g_in_handler.load() != 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The thread's saved context in the handler's signal frame points into the
// bytes the enable replaces; returning there runs the middle of the new jump.
// The engine moves it into the trampoline, where the restarted read completes.
TEST(MinHookHoldNested, InterruptedContextOfAHandlerIsMoved) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "live patching under ThreadSanitizer";
#endif
    const std::string result = RunInChild([] {
        int data[2];
        if (pipe(data) != 0 || !InstallWaitingHostHandler()) return 10;
        if (MH_Initialize() != MH_OK) return 11;
        if (MH_CreateHook(Addr(tf_read_first), Addr(ReadDetour), reinterpret_cast<void**>(&g_orig_read)) != MH_OK) {
            return 12;
        }
        std::atomic<int> tid{0};
        long got = 0;
        char byte = 0;
        std::thread reader([&] {
            tid = Tid();
            got = tf_read_first(data[0], &byte, 1);
        });
        InterruptInItsRead(tid);
        if (MH_EnableHook(Addr(tf_read_first)) != MH_OK) return 13;
        if (write(g_wake_pipe[1], "w", 1) != 1 || write(data[1], "x", 1) != 1) return 14;
        reader.join();
        return got == 1 && byte == 'x' ? 0 : 15;
    });
    EXPECT_EQ(result, "exit 0");
}

// The same with the read asleep in a removed hook's trampoline: the slot stays
// out of use while the handler that interrupted it runs, and the read
// completes there once it returns.
TEST(MinHookHoldNested, SlotUnderAHandlerIsNotReused) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "live patching under ThreadSanitizer";
#endif
    const std::string result = RunInChild([] {
        g_in_handler = 0;
        int data[2];
        if (pipe(data) != 0 || !InstallWaitingHostHandler()) return 10;
        if (MH_Initialize() != MH_OK) return 11;
        if (MH_CreateHook(Addr(tf_read_first), Addr(ReadDetour), reinterpret_cast<void**>(&g_orig_read)) != MH_OK) {
            return 12;
        }
        void* const slot = reinterpret_cast<void*>(g_orig_read);
        std::atomic<int> tid{0};
        long got = 0;
        char byte = 0;
        std::thread reader([&] {
            tid = Tid();
            got = g_orig_read(data[0], &byte, 1);
        });
        InterruptInItsRead(tid);
        if (MH_RemoveHook(Addr(tf_read_first)) != MH_OK) return 13;
        for (int i = 0; i < 40; ++i) {
            void* other = nullptr;
            if (MH_CreateHook(Addr(tf_jcc8), Addr(StepsDetour), &other) != MH_OK) return 14;
            if (other == slot) return 15;
            if (MH_RemoveHook(Addr(tf_jcc8)) != MH_OK) return 16;
        }
        if (write(g_wake_pipe[1], "w", 1) != 1 || write(data[1], "x", 1) != 1) return 17;
        reader.join();
        return got == 1 && byte == 'x' ? 0 : 18;
    });
    EXPECT_EQ(result, "exit 0");
}

// ---- fork ------------------------------------------------------------------

// A child forked after the engine has held the parent's threads holds its
// own: a reader asleep inside the displaced bytes is moved, and its read
// completes.
TEST(MinHookHoldFork, ChildHoldsItsOwnThreads) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "live patching under ThreadSanitizer";
#endif
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    {
        FCaller caller;
        while (caller.Calls.load() == 0) std::this_thread::yield();
        ASSERT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
        ASSERT_EQ(MH_DisableHook(Addr(tf_short_steps)), MH_OK);
    }
    const std::string result = RunInChild([] {
        int data[2];
        if (pipe(data) != 0) return 10;
        if (MH_CreateHook(Addr(tf_read_first), Addr(ReadDetour), reinterpret_cast<void**>(&g_orig_read)) != MH_OK) {
            return 11;
        }
        std::atomic<int> started{0};
        long got = 0;
        char byte = 0;
        std::thread reader([&] {
            started = 1;
            got = tf_read_first(data[0], &byte, 1);
        });
        while (started.load() == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (MH_EnableHook(Addr(tf_read_first)) != MH_OK) return 12;
        if (write(data[1], "x", 1) != 1) return 13;
        reader.join();
        return got == 1 && byte == 'x' ? 0 : 14;
    });
    EXPECT_EQ(result, "exit 0");
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// Forks while another thread keeps changing hooks: every child finds the
// engine free and usable.
TEST(MinHookHoldFork, ForkDuringChangesLeavesTheChildUsable) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "live patching under ThreadSanitizer";
#endif
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        while (!stop.load()) {
            MH_EnableHook(Addr(tf_short_steps));
            MH_DisableHook(Addr(tf_short_steps));
        }
    });
    std::string result;
    for (int i = 0; i < 20 && result.empty(); ++i) {
        const std::string child = RunInChild(
            [] {
                const MH_STATUS status = MH_Uninitialize();
                return status == MH_OK && tf_short_steps(1, 0, 0, 0) == 8 ? 0 : 20 + status;
            },
            std::chrono::seconds(10));
        if (child != "exit 0") result = "child " + std::to_string(i) + ": " + child;
    }
    stop = true;
    toggler.join();
    EXPECT_EQ(result, "");
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// ---- the host's own use of the signal --------------------------------------

std::atomic<int> g_host_calls{0};
std::atomic<int> g_host_value{0};
void HostHandler(int, siginfo_t* info, void*) {
    g_host_calls.fetch_add(1);
    if (info && info->si_code == SI_QUEUE) g_host_value = info->si_value.sival_int;
}


// The host's sends of the hold signal still reach the handler it installed
// before the engine; a handler it installs afterwards makes every hold fail
// with a reason that says so.
TEST(MinHookHoldHostSignals, HostHandlersBeforeAndAfter) {
    const int signal = SIGRTMIN + 4;
    struct sigaction host;
    std::memset(&host, 0, sizeof host);
    host.sa_sigaction = HostHandler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    struct sigaction saved;
    ASSERT_EQ(sigaction(signal, &host, &saved), 0);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    struct sigaction engine;
    ASSERT_EQ(sigaction(signal, nullptr, &engine), 0);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    {
        FCaller caller;
        while (caller.Calls.load() == 0) std::this_thread::yield();
        EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
        EXPECT_EQ(g_host_calls.load(), 0);
    }
    raise(signal);
    sigval value;
    value.sival_int = 1234;
    sigqueue(getpid(), signal, value);
    EXPECT_EQ(g_host_calls.load(), 2);
    EXPECT_EQ(g_host_value.load(), 1234);

    struct sigaction later = host;
    ASSERT_EQ(sigaction(signal, &later, nullptr), 0);
    EXPECT_EQ(MH_DisableHook(Addr(tf_short_steps)), MH_UNKNOWN);
    EXPECT_EQ(LastHoldFailure().Reason, EHoldFailure::TakenOver);
    EXPECT_NE(std::string(camrig::mh::LastHoldFailureText()).find("replaced"), std::string::npos);
    // With the engine's handler back, holds work again.
    ASSERT_EQ(sigaction(signal, &engine, nullptr), 0);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    sigaction(signal, &saved, nullptr);
}

// CAMRIG_HOLD_SIGNAL chooses the signal when the engine starts; anything that
// is not a real-time signal refuses to start, with the value in the reason.
TEST(MinHookHoldHostSignals, SignalChosenByTheEnvironment) {
    struct FCase {
        const char* Setting;
        int Signal;  // 0: refused
    };
    const FCase cases[] = {
        {"SIGRTMIN+6", SIGRTMIN + 6}, {"RTMAX-2", SIGRTMAX - 2}, {"SIGRTMIN", SIGRTMIN},
        {"SIGUSR1", 0},               {"SIGRTMIN+99", 0},        {"SIGRTMAX+1", 0},
        {"SIGRTMIN+", 0},             {"12", 0},                 {"SIGRTMIN+6x", 0},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        setenv("CAMRIG_HOLD_SIGNAL", c.Setting, 1);
        const MH_STATUS status = MH_Initialize();
        unsetenv("CAMRIG_HOLD_SIGNAL");
        if (c.Signal == 0) {
            EXPECT_EQ(status, MH_UNKNOWN);
            EXPECT_EQ(LastHoldFailure().Reason, EHoldFailure::BadSetting);
            EXPECT_NE(std::string(camrig::mh::LastHoldFailureText()).find(c.Setting), std::string::npos);
            if (status == MH_OK) MH_Uninitialize();
            continue;
        }
        ASSERT_EQ(status, MH_OK);
        struct sigaction installed;
        sigaction(c.Signal, nullptr, &installed);
        EXPECT_TRUE(installed.sa_flags & SA_ONSTACK);
        ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)),
                  MH_OK);
        {
            FCaller caller;
            while (caller.Calls.load() == 0) std::this_thread::yield();
            EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
            EXPECT_EQ(tf_short_steps(1, 0, 0, 0), 8 + kDetourOffset);
        }
        EXPECT_EQ(MH_Uninitialize(), MH_OK);
    }
}

// ---- small stacks ----------------------------------------------------------

// A thread whose own stack has no room left for a signal frame, and which has
// an alternate signal stack, survives a hold.
TEST(MinHookHoldStacks, ThreadOnATinyStackWithAnAlternateStack) {
#if defined(CAMRIG_SANITIZER_STACKS)
    GTEST_SKIP() << "the sanitizer's runtime needs more stack than is left";
#endif
    const std::string result = RunInChild([] {
        if (MH_Initialize() != MH_OK) return 10;
        if (MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)) != MH_OK) {
            return 11;
        }
        // 64 KiB of stack above one guard page: a frame pushed past the
        // bottom faults instead of landing in other memory.
        constexpr std::size_t kStack = 64 * 1024;
        auto* region = static_cast<char*>(
            mmap(nullptr, kStack + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (region == MAP_FAILED || mprotect(region, 4096, PROT_NONE) != 0) return 12;
        static std::atomic<bool> stop{false};
        static std::atomic<long> spins{0};
        static char* stack_bottom = region + 4096;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack_bottom, kStack);
        pthread_t thread;
        const int created = pthread_create(
            &thread, &attr,
            [](void*) -> void* {
                static std::vector<char> alternate(64 * 1024);
                stack_t ss = {};
                ss.ss_sp = alternate.data();
                ss.ss_size = alternate.size();
                sigaltstack(&ss, nullptr);
                // Uses up the stack but for a few hundred bytes, then spins.
                char marker = 0;
                const std::size_t room = static_cast<std::size_t>(&marker - stack_bottom);
                auto* filler = static_cast<volatile char*>(alloca(room - 384));
                filler[0] = 1;
                while (!stop.load()) spins.fetch_add(1);
                return nullptr;
            },
            nullptr);
        if (created != 0) return 13;
        while (spins.load() == 0) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
            if (MH_EnableHook(Addr(tf_short_steps)) != MH_OK || MH_DisableHook(Addr(tf_short_steps)) != MH_OK) {
                return 14;
            }
        }
        stop = true;
        pthread_join(thread, nullptr);
        return MH_Uninitialize() == MH_OK ? 0 : 15;
    });
    EXPECT_EQ(result, "exit 0");
}

// ---- threads that start threads ---------------------------------------------

// Threads keep being started and ending while the hold is taken: every one
// that exists once the hold is complete is held, or the counter they keep
// raising would move while the hold lasts. A thread the C library is ending
// may wait there for a lock a held thread has; such an attempt is let go
// and tried again, and only a hold that keeps meeting one (under heavy
// churn on a loaded machine) fails, saying so, never after a long wait.
TEST(MinHookHoldNewThreads, ThreadsStartedDuringTheHoldAreHeldToo) {
#if defined(CAMRIG_NO_LIVE_PATCHING)
    GTEST_SKIP() << "the sanitizer's runtime lets threads asleep in it run on";
#endif
    ASSERT_TRUE(camrig::mh::InstallThreadHold());
    static std::atomic<long> counter{0};
    std::atomic<bool> stop{false};
    std::atomic<long> started{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 3; ++i) {
        starters.emplace_back([&] {
            while (!stop.load()) {
                std::thread([] {
                    for (int k = 0; k < 20000; ++k) counter.fetch_add(1, std::memory_order_relaxed);
                }).detach();
                started.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    while (started.load() < 30) std::this_thread::yield();
    int moved = 0, failed = 0;
    std::string why;
    for (int i = 0; i < 200; ++i) {
        if (!camrig::mh::HoldThreads(nullptr, 0)) {
            ++failed;
            if (LastHoldFailure().Reason != EHoldFailure::ThreadRefuses) why += camrig::mh::LastHoldFailureText();
            continue;
        }
        // Nothing may allocate here: the held threads may own the heap's lock.
        const long before = counter.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        moved += counter.load() != before;
        camrig::mh::ReleaseThreads(nullptr, 0);
    }
    stop = true;
    for (std::thread& t : starters) t.join();
    // The detached counters end within milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    camrig::mh::RemoveThreadHold();
    EXPECT_EQ(moved, 0) << "a thread ran while every other thread was held";
    EXPECT_EQ(why, "") << "failures other than a thread the library was ending";
    EXPECT_LE(failed, 20);
    EXPECT_GT(started.load(), 100);
}

// ---- what a hold leaves behind ----------------------------------------------

// A hold shortens the held threads' scheduler slices while it lasts; every
// thread leaves it with the policy, nice value, slice and reset-on-fork flag
// it came with, whether it was asleep or running when held.
TEST(MinHookHoldScheduling, ThreadsKeepTheirSchedulingAttributes) {
    using camrig::mh::FSchedSlice;
    auto get = [](int tid) {
        FSchedSlice attr{};
        EXPECT_EQ(syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0), 0);
        return attr;
    };
    struct FShape {
        const char* Name;
        std::uint32_t Policy;
        int Nice;
        std::uint64_t Slice;  // 0: the default
        std::uint64_t Flags;
    };
    const FShape shapes[] = {
        {"default", SCHED_OTHER, 0, 0, 0},
        {"nice, own slice, reset on fork", SCHED_OTHER, 5, 5000000, SCHED_RESET_ON_FORK_FLAG},
        {"batch", SCHED_BATCH, 3, 0, 0},
    };
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    const FSchedSlice controller_before = get(0);
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> tids(std::size(shapes));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        threads.emplace_back([&, i] {
            FSchedSlice attr{};
            attr.Size = sizeof attr;
            attr.Policy = shapes[i].Policy;
            attr.Nice = shapes[i].Nice;
            attr.Runtime = shapes[i].Slice;
            attr.Flags = shapes[i].Flags;
            bool set = syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
            if (!set && attr.Runtime != 0) {
                attr.Runtime = 0;  // a kernel that refuses a requested slice
                set = syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
            }
            if (!set) ADD_FAILURE() << shapes[i].Name << ": " << strerror(errno);
            tids[i] = Tid();
            // Held both while running through the hooked function and while
            // asleep between calls.
            while (!stop.load()) {
                tf_short_steps(1, 0, 0, 0);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (auto& tid : tids) {
        while (tid.load() == 0) std::this_thread::yield();
    }
    std::vector<FSchedSlice> before;
    for (auto& tid : tids) before.push_back(get(tid.load()));
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
        ASSERT_EQ(MH_DisableHook(Addr(tf_short_steps)), MH_OK);
    }
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        const FSchedSlice after = get(tids[i].load());
        EXPECT_EQ(after.Policy, before[i].Policy) << shapes[i].Name;
        EXPECT_EQ(after.Nice, before[i].Nice) << shapes[i].Name;
        EXPECT_EQ(after.Runtime, before[i].Runtime) << shapes[i].Name;
        EXPECT_EQ(after.Flags, before[i].Flags) << shapes[i].Name;
    }
    // Kernels whose fair scheduler takes no requested slice report none; the
    // slice then stays untested, the rest does not.
    if (before[1].Runtime != 5000000u) std::printf("[ note     ] this kernel ignores a requested slice\n");
    const FSchedSlice controller_after = get(0);
    EXPECT_EQ(controller_after.Runtime, controller_before.Runtime);
    EXPECT_EQ(controller_after.Nice, controller_before.Nice);
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// Threads that keep signals blocked while they sleep never take the hold
// signal, and whether they stay asleep while the bytes change cannot be
// known: the hold fails, names the thread, and leaves the code alone.

TEST(MinHookHold, SleeperWithSignalsBlockedFailsTheHold) {
    const auto before = CodeBytes(Addr(tf_short_steps));
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);

    std::mutex mutex;
    std::condition_variable changed;
    bool asleep = false;
    bool wake = false;
    int sleeper_tid = 0;
    long result_after_wake = 0;
    std::thread sleeper([&] {
        BlockAllSignals(true);
        {
            std::unique_lock lock(mutex);
            sleeper_tid = static_cast<int>(syscall(SYS_gettid));
            asleep = true;
            changed.notify_all();
            changed.wait(lock, [&] { return wake; });
        }
        BlockAllSignals(false);
        result_after_wake = tf_short_steps(1, 0, 0, 0);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return asleep; });
    }
    EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_UNKNOWN);
    EXPECT_EQ(camrig::mh::LastHoldFailure().Reason, camrig::mh::EHoldFailure::ThreadRefuses);
    EXPECT_EQ(camrig::mh::LastHoldFailure().Thread, sleeper_tid);
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
    {
        std::lock_guard lock(mutex);
        wake = true;
    }
    changed.notify_all();
    sleeper.join();
    EXPECT_EQ(result_after_wake, 8);
    EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
    EXPECT_EQ(tf_short_steps(1, 0, 0, 0), 8 + kDetourOffset);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
}

// A thread asleep in a system call inside the displaced bytes. With signals
// blocked it cannot be held, so the enable fails and leaves the bytes alone;
// otherwise it is held, its restarted call moved into the trampoline, and
// the read it sleeps in still completes.
TEST(MinHookHold, SleeperInsideTheDisplacedBytes) {
    struct FCase {
        bool Blocked;
        MH_STATUS Expected;
    };
    for (const FCase c : {FCase{true, MH_UNKNOWN}, FCase{false, MH_OK}}) {
        SCOPED_TRACE(c.Blocked ? "signals blocked" : "signals open");
#if defined(CAMRIG_NO_LIVE_PATCHING)
        if (!c.Blocked) continue;  // the moved instruction pointer is lost there
#endif
        const auto before = CodeBytes(Addr(tf_read_first));
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        ASSERT_EQ(MH_Initialize(), MH_OK);
        ASSERT_EQ(MH_CreateHook(Addr(tf_read_first), Addr(ReadDetour), reinterpret_cast<void**>(&g_orig_read)), MH_OK);

        std::atomic<int> tid{0};
        long got = 0;
        char byte = 0;
        std::thread reader([&] {
            BlockAllSignals(c.Blocked);
            tid = static_cast<int>(syscall(SYS_gettid));
            got = tf_read_first(pipe_ends[0], &byte, 1);
            BlockAllSignals(false);
        });
        while (tid.load() == 0 || !SleepsInRead(tid.load())) std::this_thread::yield();

        EXPECT_EQ(MH_EnableHook(Addr(tf_read_first)), c.Expected);
        if (c.Expected != MH_OK) {
            EXPECT_EQ(CodeBytes(Addr(tf_read_first)), before);
        }
        ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
        reader.join();
        EXPECT_EQ(got, 1);
        EXPECT_EQ(byte, 'x');
        EXPECT_EQ(MH_Uninitialize(), MH_OK);
        EXPECT_EQ(CodeBytes(Addr(tf_read_first)), before);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
    }
}

}  // namespace
