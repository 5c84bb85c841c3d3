// The Windows layer of the engine. Holding threads by suspension: a thread
// that someone else keeps suspended is held as it is, one that cannot be
// suspended any further fails the change before a byte is written, and one
// whose position cannot be read is taken to be anywhere. Writing code: the
// code that does the writing is never made unexecutable under itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "platform/minhook/os.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/test_functions.h"

namespace {

using camrig::mh::EHoldFailure;
using camrig::mh::LastHoldFailure;

constexpr long kDetourOffset = 1000;
TestFn g_orig_steps = nullptr;
CAMRIG_SYSV_ABI long StepsDetour(long a, long b, long c, long d) { return g_orig_steps(a, b, c, d) + kDetourOffset; }

bool HasRun(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    return GetThreadTimes(thread, &created, &exited, &kernel, &user) &&
           (kernel.dwLowDateTime | kernel.dwHighDateTime | user.dwLowDateTime | user.dwHighDateTime) != 0;
}

// Suspends a thread that keeps calling tf_short_steps at a moment when it
// stands past the first of the five bytes a hook replaces.
bool SuspendInsideThePatch(HANDLE thread) {
    const auto begin = reinterpret_cast<std::uintptr_t>(Addr(tf_short_steps));
    for (int attempt = 0; attempt < 100000; ++attempt) {
        if (SuspendThread(thread) != 0) return false;
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(thread, &context) && context.Rip > begin && context.Rip < begin + 5) return true;
        ResumeThread(thread);
    }
    return false;
}

// The system's limit on a thread's suspend count.
constexpr DWORD kMaxSuspendCount = 127;

TEST(MinHookSuspend, ThreadsSuspendedByOthers) {
    struct FCase {
        const char* Name;
        DWORD SuspendCount;  // how often the test itself suspends the thread
        MH_STATUS Expected;
        EHoldFailure Reason;
    };
    const FCase cases[] = {
        {"running", 0, MH_OK, EHoldFailure::None},
        {"suspended once", 1, MH_OK, EHoldFailure::None},
        {"suspended up to the limit", kMaxSuspendCount, MH_UNKNOWN, EHoldFailure::ThreadNotSuspended},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto before = CodeBytes(Addr(tf_short_steps));
        ASSERT_EQ(MH_Initialize(), MH_OK);
        ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)),
                  MH_OK);

        std::atomic<bool> stop{false};
        std::atomic<DWORD> id{0};
        std::atomic<long> wrong{0};
        std::thread caller([&] {
            id = GetCurrentThreadId();
            for (long i = 1; !stop.load(); ++i) {
                const long r = tf_short_steps(i, 0, 0, 0);
                if (r != i + 7 && r != i + 7 + kDetourOffset) wrong.fetch_add(1);
            }
        });
        while (id.load() == 0) std::this_thread::yield();
        HANDLE thread =
            OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION, FALSE, id.load());
        ASSERT_NE(thread, nullptr);
        // Suspended where it stands inside the bytes about to change, once it
        // has run a while: the engine must read its position and move it.
        while (!HasRun(thread)) std::this_thread::yield();
        if (c.SuspendCount > 0) {
            ASSERT_TRUE(SuspendInsideThePatch(thread));
        }
        for (DWORD i = 1; i < c.SuspendCount; ++i) ASSERT_EQ(SuspendThread(thread), i);

        EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), c.Expected);
        EXPECT_EQ(LastHoldFailure().Reason, c.Reason) << camrig::mh::LastHoldFailureText();
        if (c.Expected != MH_OK) {
            EXPECT_EQ(LastHoldFailure().Thread, static_cast<int>(id.load()));
            EXPECT_NE(std::string(camrig::mh::LastHoldFailureText()).find(std::to_string(id.load())),
                      std::string::npos);
            EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before) << "nothing is written";
            EXPECT_EQ(tf_short_steps(1, 0, 0, 0), 8);
        } else {
            EXPECT_EQ(tf_short_steps(1, 0, 0, 0), 8 + kDetourOffset);
        }
        // The engine leaves the thread's own suspend count as it found it.
        for (DWORD i = c.SuspendCount; i > 0; --i) ASSERT_EQ(ResumeThread(thread), i);
        EXPECT_EQ(SuspendThread(thread), 0u);
        EXPECT_EQ(ResumeThread(thread), 1u);
        CloseHandle(thread);

        // Once the thread can be suspended again, the change goes through.
        if (c.Expected != MH_OK) {
            EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
        }
        EXPECT_EQ(MH_Uninitialize(), MH_OK);
        stop = true;
        caller.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
    }
}

CAMRIG_SYSV_ABI long Marker(long, long, long, long) { return -3; }

// A thread created suspended has never run: its position is not read (its
// creator may be held, and under Wine the read would wait for it to start),
// so it may be anywhere, inside any removed hook's trampoline too. No slot
// is handed out again until it has been let go.
DWORD WINAPI Idle(void*) { return 0; }

TEST(MinHookSuspend, UnknownPositionKeepsRemovedSlots) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    HANDLE thread = CreateThread(nullptr, 0, Idle, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);

    void* removed = nullptr;
    ASSERT_EQ(MH_CreateHook(Addr(tf_rip_load), Addr(Marker), &removed), MH_OK);
    ASSERT_EQ(MH_RemoveHook(Addr(tf_rip_load)), MH_OK);
    for (int i = 0; i < 5; ++i) {
        void* other = nullptr;
        ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), &other), MH_OK);
        EXPECT_NE(other, removed) << "cycle " << i;
        ASSERT_EQ(MH_RemoveHook(Addr(tf_jcc8)), MH_OK);
    }
    ASSERT_EQ(ResumeThread(thread), 1u);
    // Slots are handed out in order, so with hooks kept on several targets
    // the freed slot comes round, after any freed earlier.
    bool reused = false;
    for (const TestFn fn : {tf_jcc8, tf_short_steps, tf_call_first, tf_loop_first, tf_jrcxz_first, tf_jump_thunk,
                            tf_count_down, tf_skip_inside}) {
        void* other = nullptr;
        ASSERT_EQ(MH_CreateHook(Addr(fn), Addr(Marker), &other), MH_OK);
        reused = reused || other == removed;
    }
    EXPECT_TRUE(reused);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// Threads keep being created and ending while hooks change. Under Wine a
// thread being created is already suspended when the hold finds it, and
// reading its context would wait for a start its held creator never gives.
TEST(MinHookSuspend, HoldsWhileThreadsComeAndGo) {
    const auto before = CodeBytes(Addr(tf_short_steps));
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    std::atomic<bool> stop{false};
    std::atomic<long> created{0}, wrong{0};
    std::thread creators[2];
    for (std::thread& creator : creators) {
        creator = std::thread([&] {
            for (long i = 1; !stop.load(); ++i) {
                std::thread([&, i] {
                    const long r = tf_short_steps(i, 0, 0, 0);
                    if (r != i + 7 && r != i + 7 + kDetourOffset) wrong.fetch_add(1);
                }).join();
                created.fetch_add(1);
            }
        });
    }
    long errors = 0;
    for (int i = 0; i < 300; ++i) {
        errors += MH_EnableHook(Addr(tf_short_steps)) != MH_OK;
        errors += MH_DisableHook(Addr(tf_short_steps)) != MH_OK;
    }
    stop = true;
    for (std::thread& creator : creators) creator.join();
    EXPECT_EQ(errors, 0) << camrig::mh::LastHoldFailureText();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(created.load(), 0);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
}

// A thread that ends the process while another holds threads: the process
// ends only once the hold is over. Were the holder ended in the middle, a
// thread it had suspended would stay suspended with nobody left to resume
// it, and under Wine that can be the exiting thread itself.
DWORD WINAPI EndProcess(LPVOID) { ExitProcess(3); }

DWORD WINAPI HoldThenRelease(LPVOID) {
    if (!camrig::mh::InstallThreadHold() || !camrig::mh::HoldThreads(nullptr, 0)) ExitProcess(1);
    // Nothing may allocate while threads are held: a handle, and WriteFile.
    CloseHandle(CreateThread(nullptr, 0, EndProcess, nullptr, 0, nullptr));
    Sleep(300);
    camrig::mh::ReleaseThreads(nullptr, 0);
    const char text[] = "hold released\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
    Sleep(INFINITE);
    return 0;
}

TEST(MinHookSuspendDeathTest, ProcessEndWaitsForTheHold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CloseHandle(CreateThread(nullptr, 0, HoldThenRelease, nullptr, 0, nullptr));
            Sleep(INFINITE);
        },
        ::testing::ExitedWithCode(3), "hold released");
}

// While a page of code is written it is not executable, so the functions
// the writing thread runs through cannot be patched: the change is refused
// and the process runs on.
TEST(MinHookWindowsWriter, CodeTheWriterRunsIsNotPatched) {
    struct FCase {
        const char* Module;
        const char* Function;
    };
    const FCase cases[] = {
        {"kernelbase.dll", "VirtualProtect"},
        {"ntdll.dll", "NtProtectVirtualMemory"},
    };
    ASSERT_EQ(MH_Initialize(), MH_OK);
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Function);
        HMODULE module = GetModuleHandleA(c.Module);
        ASSERT_NE(module, nullptr);
        void* target = reinterpret_cast<void*>(GetProcAddress(module, c.Function));
        ASSERT_NE(target, nullptr);
        const auto before = CodeBytes(target);
        const MH_STATUS created = MH_CreateHook(target, Addr(Marker), nullptr);
        if (created != MH_OK) {
            EXPECT_EQ(created, MH_ERROR_UNSUPPORTED_FUNCTION);
            continue;
        }
        EXPECT_EQ(MH_EnableHook(target), MH_ERROR_MEMORY_PROTECT);
        EXPECT_EQ(CodeBytes(target), before);
        EXPECT_EQ(MH_RemoveHook(target), MH_OK);
    }
    // Writing elsewhere still works.
    EXPECT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
    EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_OK);
    EXPECT_EQ(tf_jcc8(2, 0, 0, 0), -3);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(tf_jcc8(2, 0, 0, 0), 4);
}

}  // namespace
