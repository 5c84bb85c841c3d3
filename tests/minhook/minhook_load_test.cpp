// Hooks changing under threads that keep calling the hooked code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/held_threads.h"
#include "tests/minhook/test_functions.h"

namespace {

// Sets a hooked result apart from a plain one: for a = 5, tf_short_steps gives 12 and its detour
// 1012.
constexpr long kDetourOffset = 1000;

// MH_CreateHook fills these pointers before the hooks are first enabled; a detour entered earlier
// would call through null.
TestFn g_orig_steps = nullptr;
TestFn g_orig_jcc = nullptr;

CAMRIG_SYSV_ABI long StepsDetour(long a, long b, long c, long d) { return g_orig_steps(a, b, c, d) + kDetourOffset; }
CAMRIG_SYSV_ABI long JccDetour(long a, long b, long c, long d) { return g_orig_jcc(a, b, c, d) + kDetourOffset; }

// Threads that call the two targets until told to stop and note any result
// that is neither the function's own nor its detour's.
struct FCallers {
    std::atomic<bool> Stop{false};
    std::atomic<long> Wrong{0};
    // One counter per thread, which Start also reads to learn that the thread has completed a
    // round.
    std::atomic<long> Calls[4] = {};
    std::vector<std::thread> Threads;

    void Start() {
        for (int t = 0; t < 4; ++t) {
            Threads.emplace_back([this, t] {
                // Relaxed order is enough, as the flag only ends the loop and the join in Finish
                // orders the final read of Wrong.
                for (long i = 1; !Stop.load(std::memory_order_relaxed); ++i) {
                    const long steps = tf_short_steps(i, 0, 0, 0);
                    const long jcc = tf_jcc8(i, 0, 0, 0);
                    // The two results are judged separately, since one hook may be on while the
                    // other is off. For i = 3 the first may be 10 or 1010 and the second 6 or
                    // 1006.
                    if ((steps != i + 7 && steps != i + 7 + kDetourOffset) ||
                        (jcc != 2 * i && jcc != 2 * i + kDetourOffset)) {
                        Wrong.fetch_add(1);
                    }
                    Calls[t].fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // Every caller is running before the hooks start to change.
        for (auto& c : Calls) {
            while (c.load() == 0) std::this_thread::yield();
        }
    }
    // Has to run before the object is destroyed, because destroying a joinable std::thread
    // terminates the process. The tests use no ASSERT between Start and Finish, since its early
    // return would skip the join.
    void Finish() {
        Stop = true;
        for (auto& t : Threads) t.join();
    }
};

// 1 for a call that failed, with the hold's reason printed when it has one.
long Failed(MH_STATUS status) {
    if (status == MH_UNKNOWN) std::printf("[ note     ] %s\n", camrig::mh::LastHoldFailureText());
    return status != MH_OK;
}

class MinHookLoad : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(CAMRIG_NO_LIVE_PATCHING)
        // A skip raised in SetUp keeps the test body from running, so no code is patched in such a
        // build.
        GTEST_SKIP() << "live patching under ThreadSanitizer";
#endif
    }
};

TEST_F(MinHookLoad, EnableDisableUnderCallers) {
    const auto steps_before = CodeBytes(Addr(tf_short_steps));
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(JccDetour), reinterpret_cast<void**>(&g_orig_jcc)), MH_OK);

    FCallers callers;
    callers.Start();
    // A second thread toggles the other hook through the queue, so holds are
    // also requested while one is in progress.
    std::atomic<bool> stop_toggler{false};
    std::atomic<long> toggler_errors{0};
    std::thread toggler([&] {
        for (bool on = true; !stop_toggler.load(); on = !on) {
            // A failed queue call counts as one error and skips the apply.
            if ((on ? MH_QueueEnableHook(Addr(tf_jcc8)) : MH_QueueDisableHook(Addr(tf_jcc8))) != MH_OK ||
                Failed(MH_ApplyQueued())) {
                toggler_errors.fetch_add(1);
            }
        }
    });
    long errors = 0;
    for (int i = 0; i < 2000; ++i) {
        errors += Failed(MH_EnableHook(Addr(tf_short_steps)));
        errors += Failed(MH_DisableHook(Addr(tf_short_steps)));
    }
    // The toggler stops first, so the callers are still running during its last change.
    stop_toggler = true;
    toggler.join();
    callers.Finish();

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(toggler_errors.load(), 0);
    EXPECT_EQ(callers.Wrong.load(), 0);
    // The loop ends with a disable, so these bytes must be the old ones. tf_jcc8 is not compared,
    // as its hook may be on or off depending on where the toggler stopped.
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), steps_before);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

TEST_F(MinHookLoad, ShutdownUnderCallers) {
    const auto before = CodeBytes(Addr(tf_short_steps));
    FCallers callers;
    callers.Start();
    long errors = 0;
    for (int round = 0; round < 200; ++round) {
        errors += MH_Initialize() != MH_OK;
        errors += MH_CreateHook(Addr(tf_short_steps), Addr(StepsDetour), reinterpret_cast<void**>(&g_orig_steps)) !=
                  MH_OK;
        errors += MH_CreateHook(Addr(tf_jcc8), Addr(JccDetour), reinterpret_cast<void**>(&g_orig_jcc)) != MH_OK;
        errors += MH_QueueEnableHook(MH_ALL_HOOKS) != MH_OK;
        errors += Failed(MH_ApplyQueued());
        // Both hooks are still enabled here, so the shutdown itself must take them out under the
        // running callers. The next round starts again from MH_Initialize.
        errors += Failed(MH_Uninitialize());
    }
    callers.Finish();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(callers.Wrong.load(), 0);
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
}

}  // namespace
