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
        {"suspended up to the limit", kMaxSuspendCount, MH_UNKNOWN, EHoldFailure::ThreadRefuses},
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

// A thread that has ended stays in the process's thread list while a handle
// to it is open (a game keeps those of its finished workers): it cannot be
// suspended, is no obstacle, and no later walk of the same hold counts it
// as new.
TEST(MinHookSuspend, AnEndedThreadStillOpenIsNoObstacle) {
    HANDLE ended = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    ASSERT_NE(ended, nullptr);
    ASSERT_EQ(WaitForSingleObject(ended, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_OK) << camrig::mh::LastHoldFailureText();
        EXPECT_EQ(MH_DisableHook(Addr(tf_jcc8)), MH_OK) << camrig::mh::LastHoldFailureText();
    }
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    CloseHandle(ended);
}

// The hold's walks while threads are held start after the last thread the
// walk before saw, which holds only while the system lists a new thread
// after every older one.
TEST(MinHookSuspend, TheSystemListsANewThreadLast) {
    using NextThreadFn = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);
    const auto next_thread = reinterpret_cast<NextThreadFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread")));
    ASSERT_NE(next_thread, nullptr);
    // To the end of the list, keeping the last handle.
    HANDLE last = nullptr;
    for (HANDLE h = nullptr; next_thread(GetCurrentProcess(), last, THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &h) >= 0;) {
        if (last) CloseHandle(last);
        last = h;
    }
    ASSERT_NE(last, nullptr);
    DWORD id = 0;
    HANDLE created = CreateThread(nullptr, 0, Idle, nullptr, CREATE_SUSPENDED, &id);
    ASSERT_NE(created, nullptr);
    HANDLE after = nullptr;
    ASSERT_GE(next_thread(GetCurrentProcess(), last, THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &after), 0);
    EXPECT_EQ(GetThreadId(after), id);
    CloseHandle(after);
    CloseHandle(last);
    ResumeThread(created);
    WaitForSingleObject(created, INFINITE);
    CloseHandle(created);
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

// ---- threads the process may not fully control ----

// A thread whose security lets others do only what `rights` names, running
// (calling `work`, if given) until told to end; its DACL is the only door, as for a thread an elevated
// overlay or an anti-tamper module starts in a game.
struct FGuardedThread {
    HANDLE Thread = nullptr;
    std::atomic<bool> Stop{false};
    DWORD Id = 0;
    long (*Work)(long) = nullptr;
    std::atomic<long> Wrong{0};

    static DWORD WINAPI Run(LPVOID self) {
        auto* t = static_cast<FGuardedThread*>(self);
        for (long i = 1; !t->Stop.load(); ++i) {
            if (t->Work && t->Work(i) != i + 7 && t->Work(i) != i + 7 + kDetourOffset) t->Wrong.fetch_add(1);
        }
        return 0;
    }
    bool Start(DWORD rights, long (*work)(long)) {
        Work = work;
        // One entry: Everyone gets `rights`, nobody anything else.
        alignas(8) std::uint8_t acl_bytes[128];
        auto* acl = reinterpret_cast<ACL*>(acl_bytes);
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        SECURITY_DESCRIPTOR sd;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
            !InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, rights, everyone) ||
            !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE)) {
            return false;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
        Thread = CreateThread(&sa, 0, Run, this, 0, &Id);
        FreeSid(everyone);
        return Thread != nullptr;
    }
    // Whether the system keeps others to `rights`: set-context is refused.
    bool Guarded() const {
        HANDLE h = OpenThread(THREAD_SET_CONTEXT, FALSE, Id);
        if (h) CloseHandle(h);
        return h == nullptr;
    }
    ~FGuardedThread() {
        Stop = true;
        if (Thread) {
            WaitForSingleObject(Thread, INFINITE);
            CloseHandle(Thread);
        }
    }
};

constexpr DWORD kHoldRights =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

long Steps(long i) { return tf_short_steps(i, 0, 0, 0); }

// A thread that grants what a hold needs but not the right to set its
// context does not keep the change out while it stands anywhere else; one
// that grants nothing does, with the reason kept.
TEST(MinHookGuardedThreads, TheHoldAsksOnlyForWhatItNeeds) {
    struct FCase {
        const char* Name;
        DWORD Rights;
        MH_STATUS Expected;
    };
    const FCase cases[] = {
        {"the rights of a hold", kHoldRights, MH_OK},
        {"query only", THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, MH_UNKNOWN},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto before = CodeBytes(Addr(tf_jcc8));
        FGuardedThread guarded;
        ASSERT_TRUE(guarded.Start(c.Rights, nullptr));
        if (!guarded.Guarded()) GTEST_SKIP() << "this system does not keep a thread to its DACL";
        ASSERT_EQ(MH_Initialize(), MH_OK);
        ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
        EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), c.Expected) << camrig::mh::LastHoldFailureText();
        if (c.Expected == MH_OK) {
            EXPECT_EQ(tf_jcc8(2, 0, 0, 0), -3);
        } else {
            EXPECT_EQ(LastHoldFailure().Reason, EHoldFailure::ThreadRefuses);
            EXPECT_EQ(LastHoldFailure().Thread, static_cast<int>(guarded.Id));
            const std::string detail = LastHoldFailure().Detail;
            EXPECT_NE(detail.find("cannot be opened for the hold (OpenThread error 5)"), std::string::npos)
                << LastHoldFailure().Detail;
            EXPECT_EQ(CodeBytes(Addr(tf_jcc8)), before);
        }
        EXPECT_EQ(MH_Uninitialize(), MH_OK);
        EXPECT_EQ(CodeBytes(Addr(tf_jcc8)), before);
    }
}

// A thread standing inside the bytes being replaced has to be moved into
// the trampoline. When it cannot be (here its DACL refuses set-context),
// the bytes go back before any thread runs again and the change fails: the
// thread goes on in the original instructions, never in rewritten ones.
TEST(MinHookGuardedThreads, AThreadThatCannotBeMovedTakesTheChangeBack) {
    const auto before = CodeBytes(Addr(tf_short_steps));
    FGuardedThread guarded;
    ASSERT_TRUE(guarded.Start(kHoldRights, Steps));
    if (!guarded.Guarded()) GTEST_SKIP() << "this system does not keep a thread to its DACL";
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    HANDLE thread = OpenThread(kHoldRights, FALSE, guarded.Id);
    ASSERT_NE(thread, nullptr);
    while (!HasRun(thread)) std::this_thread::yield();
    ASSERT_TRUE(SuspendInsideThePatch(thread));

    EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_UNKNOWN);
    EXPECT_EQ(LastHoldFailure().Reason, EHoldFailure::ThreadRefuses) << camrig::mh::LastHoldFailureText();
    EXPECT_EQ(LastHoldFailure().Thread, static_cast<int>(guarded.Id));
    EXPECT_NE(std::string(LastHoldFailure().Detail).find("fix-up point"), std::string::npos)
        << LastHoldFailure().Detail;
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before) << "the bytes are back";
    EXPECT_EQ(ResumeThread(thread), 1u);
    CloseHandle(thread);
    Sleep(20);
    EXPECT_EQ(guarded.Wrong.load(), 0);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// ---- the loader's lock ----

// Another thread keeps the loader's lock for good (a library loading for
// long, as at a game's start, or a DllMain waiting on something): a change
// still goes through, without the lock, after trying for it a bounded time
// (loader_lock_bench measures how long). Nothing on the way to the hold may
// wait for the lock itself: looking a function up by name does.
using LockLoaderFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockLoaderFn = LONG(NTAPI*)(ULONG, ULONG_PTR);

TEST(MinHookExitLock, AChangeGoesThroughWhileAnotherThreadKeepsTheLoaderLock) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto lock =
        reinterpret_cast<LockLoaderFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    const auto unlock =
        reinterpret_cast<UnlockLoaderFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(unlock, nullptr);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
    std::atomic<bool> held{false}, done{false};
    std::thread owner([&] {
        ULONG_PTR cookie = 0;
        lock(0, nullptr, &cookie);
        held = true;
        while (!done.load()) Sleep(1);
        unlock(0, cookie);
    });
    while (!held.load()) std::this_thread::yield();
    // The first hold of the process: nothing looked up yet on its way.
    EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_OK);
    EXPECT_EQ(tf_jcc8(2, 0, 0, 0), -3);
    EXPECT_EQ(MH_DisableHook(Addr(tf_jcc8)), MH_OK);
    done = true;
    owner.join();
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// ---- what a hold reads ----

// While threads are held, the hold walks this process's own threads: the
// system-wide process list, whose read a held thread's hook could hold up
// and whose size grows with every process on the machine, is not read,
// during a hold or before it.
using QuerySystemInformationFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
QuerySystemInformationFn g_query_original = nullptr;
std::atomic<long> g_query_calls{0};
LONG NTAPI CountingQuery(ULONG what, PVOID buffer, ULONG size, PULONG needed) {
    g_query_calls.fetch_add(1);
    return g_query_original(what, buffer, size, needed);
}

TEST(MinHookHoldReads, NoSystemProcessList) {
    void* query = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"));
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(query, Addr(CountingQuery), reinterpret_cast<void**>(&g_query_original)), MH_OK);
    ASSERT_EQ(MH_EnableHook(query), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
    g_query_calls = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_OK);
        EXPECT_EQ(MH_DisableHook(Addr(tf_jcc8)), MH_OK);
    }
    EXPECT_EQ(g_query_calls.load(), 0);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// ---- two engines in one process ----

// Two libraries, each with its own copy of the engine (two plug-ins built
// from this code), change hooks at the same time: they take turns, so
// neither suspends the other's holding thread mid-hold, and every change of
// both succeeds.
TEST(MinHookEngineTurns, TwoCopiesChangingAtOnceBothSucceed) {
    using InitFn = int (*)();
    using FlipFn = int (*)(void*, int);
    struct FCopy {
        HMODULE Module;
        InitFn Initialize, Uninitialize;
        FlipFn Flip;
    };
    FCopy copies[2];
    const char* names[2] = {"minhook_engine_copy_a.dll", "minhook_engine_copy_b.dll"};
    for (int i = 0; i < 2; ++i) {
        FCopy& c = copies[i];
        c.Module = LoadLibraryA(names[i]);
        ASSERT_NE(c.Module, nullptr) << names[i];
        c.Initialize =
            reinterpret_cast<InitFn>(reinterpret_cast<void (*)()>(GetProcAddress(c.Module, "copy_initialize")));
        c.Uninitialize =
            reinterpret_cast<InitFn>(reinterpret_cast<void (*)()>(GetProcAddress(c.Module, "copy_uninitialize")));
        c.Flip = reinterpret_cast<FlipFn>(reinterpret_cast<void (*)()>(GetProcAddress(c.Module, "copy_flip")));
        ASSERT_TRUE(c.Initialize && c.Uninitialize && c.Flip);
        ASSERT_EQ(c.Initialize(), MH_OK);
    }
    const auto jcc_before = CodeBytes(Addr(tf_jcc8));
    const auto steps_before = CodeBytes(Addr(tf_short_steps));
    int failed[2] = {-1, -1};
    std::thread a([&] { failed[0] = copies[0].Flip(Addr(tf_jcc8), 300); });
    std::thread b([&] { failed[1] = copies[1].Flip(Addr(tf_short_steps), 300); });
    a.join();
    b.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    EXPECT_EQ(CodeBytes(Addr(tf_jcc8)), jcc_before);
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), steps_before);
    for (FCopy& c : copies) EXPECT_EQ(c.Uninitialize(), MH_OK);
}

}  // namespace
