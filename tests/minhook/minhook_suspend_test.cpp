// Holding threads by suspension: a thread that someone else keeps suspended
// is held as it is, and one that cannot be suspended any further fails the
// change before a byte is written.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/test_functions.h"

namespace {

using camrig::mh::EHoldFailure;
using camrig::mh::LastHoldFailure;

constexpr long kDetourOffset = 1000;
TestFn g_orig_steps = nullptr;
CAMRIG_SYSV_ABI long StepsDetour(long a, long b, long c, long d) { return g_orig_steps(a, b, c, d) + kDetourOffset; }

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
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id.load());
        ASSERT_NE(thread, nullptr);
        for (DWORD i = 0; i < c.SuspendCount; ++i) ASSERT_EQ(SuspendThread(thread), i);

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

}  // namespace
