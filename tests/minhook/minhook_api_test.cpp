// The MinHook calls on real code in this process: statuses, hooking small
// hand-made functions, a compiled one and the simulated host's prologues.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/cpp_target.h"
#include "tests/minhook/crowded_code.h"
#include "tests/minhook/swappable_code.h"
#include "tests/minhook/test_functions.h"

namespace {

// The plain results checked by number below are 6 and 8, so -777 shows that the detour ran.
constexpr long kDetourResult = -777;
// Ignores its arguments and does not call the original, so a hooked call that lands here cannot
// pass for the target's own work.
CAMRIG_SYSV_ABI long ReturnMarker(long, long, long, long) { return kDetourResult; }

// Gives each test a running engine; a failed start keeps the test body from running. TearDown also
// clears away hooks that a test leaves behind or that an early ASSERT abandons. Tests that shut
// the engine down themselves start it again, so that TearDown meets the state it expects.
class MinHookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { MH_Uninitialize(); }
};

TEST(MinHookStatus, TextIsTheEnumeratorsName) {
    // The last two rows lie just outside the enumerators, which run from -1 to 12, and must give
    // the fallback text.
    const std::pair<MH_STATUS, const char*> cases[] = {
        {MH_UNKNOWN, "MH_UNKNOWN"},
        {MH_OK, "MH_OK"},
        {MH_ERROR_ALREADY_INITIALIZED, "MH_ERROR_ALREADY_INITIALIZED"},
        {MH_ERROR_NOT_INITIALIZED, "MH_ERROR_NOT_INITIALIZED"},
        {MH_ERROR_ALREADY_CREATED, "MH_ERROR_ALREADY_CREATED"},
        {MH_ERROR_NOT_CREATED, "MH_ERROR_NOT_CREATED"},
        {MH_ERROR_ENABLED, "MH_ERROR_ENABLED"},
        {MH_ERROR_DISABLED, "MH_ERROR_DISABLED"},
        {MH_ERROR_NOT_EXECUTABLE, "MH_ERROR_NOT_EXECUTABLE"},
        {MH_ERROR_UNSUPPORTED_FUNCTION, "MH_ERROR_UNSUPPORTED_FUNCTION"},
        {MH_ERROR_MEMORY_ALLOC, "MH_ERROR_MEMORY_ALLOC"},
        {MH_ERROR_MEMORY_PROTECT, "MH_ERROR_MEMORY_PROTECT"},
        {MH_ERROR_MODULE_NOT_FOUND, "MH_ERROR_MODULE_NOT_FOUND"},
        {MH_ERROR_FUNCTION_NOT_FOUND, "MH_ERROR_FUNCTION_NOT_FOUND"},
        {static_cast<MH_STATUS>(13), "(unknown)"},
        {static_cast<MH_STATUS>(-2), "(unknown)"},
    };
    for (const auto& [status, text] : cases) EXPECT_STREQ(MH_StatusToString(status), text) << int(status);
}

// A plain TEST rather than the fixture, because the engine has to be stopped when the first round
// begins.
TEST(MinHookStatus, EveryCallNeedsInitialization) {
    const std::function<MH_STATUS()> calls[] = {
        [] { return MH_Uninitialize(); },
        [] {
            void* orig = nullptr;
            return MH_CreateHook(Addr(tf_jcc8), Addr(ReturnMarker), &orig);
        },
        [] { return MH_RemoveHook(Addr(tf_jcc8)); },
        [] { return MH_EnableHook(Addr(tf_jcc8)); },
        [] { return MH_DisableHook(MH_ALL_HOOKS); },
        [] { return MH_QueueEnableHook(MH_ALL_HOOKS); },
        [] { return MH_QueueDisableHook(Addr(tf_jcc8)); },
        [] { return MH_ApplyQueued(); },
    };
    for (int round = 0; round < 2; ++round) {  // before the first start, then after a shutdown
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            EXPECT_EQ(calls[i](), MH_ERROR_NOT_INITIALIZED) << "call " << i << " round " << round;
        }
        ASSERT_EQ(MH_Initialize(), MH_OK);
        // Starts do not nest: the refused second start needs no shutdown of its own. The single
        // MH_Uninitialize below is enough for round 1 to find every call refused again.
        EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
        ASSERT_EQ(MH_Uninitialize(), MH_OK);
    }
}

TEST_F(MinHookTest, StatusesOfMisuse) {
    void* orig = nullptr;
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(ReturnMarker), &orig), MH_OK);
    void* again = nullptr;
    EXPECT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(ReturnMarker), &again), MH_ERROR_ALREADY_CREATED);
    EXPECT_EQ(again, nullptr) << "orig is written only on success";

    // A new hook counts as disabled, so disabling it before the first enable is already misuse.
    EXPECT_EQ(MH_DisableHook(Addr(tf_jcc8)), MH_ERROR_DISABLED);
    EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_OK);
    EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_ERROR_ENABLED);
    EXPECT_EQ(MH_DisableHook(Addr(tf_jcc8)), MH_OK);

    // These five share one signature, so one loop can call them all. tf_rip_load has no hook here,
    // since the fixture starts each test with a fresh engine.
    for (auto* call : {MH_EnableHook, MH_DisableHook, MH_QueueEnableHook, MH_QueueDisableHook, MH_RemoveHook}) {
        EXPECT_EQ(call(Addr(tf_rip_load)), MH_ERROR_NOT_CREATED);
    }
}

// Not const, so it lies in writable data, which is mapped without execute permission. The refusal
// must come from where the address lies, not from what the bytes hold.
alignas(16) unsigned char g_data_bytes[64] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3};

TEST_F(MinHookTest, RefusesWhatItCannotHook) {
    struct FCase {
        const char* Name;
        void* Target;
        void* Detour;
        MH_STATUS Expected;
    };
    const FCase cases[] = {
        {"null target", nullptr, Addr(ReturnMarker), MH_ERROR_NOT_EXECUTABLE},
        {"target in data", g_data_bytes, Addr(ReturnMarker), MH_ERROR_NOT_EXECUTABLE},
        {"detour in data", Addr(tf_jcc8), g_data_bytes, MH_ERROR_NOT_EXECUTABLE},
        {"null detour", Addr(tf_jcc8), nullptr, MH_ERROR_NOT_EXECUTABLE},
        {"ends inside the patch", Addr(tf_ends_early), Addr(ReturnMarker), MH_ERROR_UNSUPPORTED_FUNCTION},
        {"branches back into the patch", Addr(tf_branch_back), Addr(ReturnMarker), MH_ERROR_UNSUPPORTED_FUNCTION},
    };
    for (const FCase& c : cases) {
        // A marker that is neither null nor a real trampoline: a refused call that wrote anything
        // to orig, even null, would show.
        void* orig = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(MH_CreateHook(c.Target, c.Detour, &orig), c.Expected) << c.Name;
        EXPECT_EQ(orig, reinterpret_cast<void*>(0x1234)) << c.Name;
    }
    // Nothing was created by the refusals.
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    // Two of the refused cases paired this hookable target with a bad detour. Had either left a
    // hook behind, this would return MH_OK.
    EXPECT_EQ(MH_RemoveHook(Addr(tf_jcc8)), MH_ERROR_NOT_CREATED);
}

// A hook is created inactive; its trampoline runs the function; enabled, the
// target enters the detour; disabled or removed, the bytes are back.
TEST_F(MinHookTest, HookTheRelocationCases) {
    struct FCase {
        const char* Name;
        TestFn Fn;
        long A, D;  // first and fourth argument
    };
    // Branches appear once for each outcome, since the trampoline has to get both paths right. The
    // fourth argument arrives in rcx, which loop and jrcxz test: loop turns 5 into 4 and jumps,
    // but turns 1 into 0 and falls through; jrcxz jumps on 0 and not on 8.
    const FCase cases[] = {
        {"one-byte steps", tf_short_steps, 5, 0},
        {"rip-relative load", tf_rip_load, 5, 0},
        {"short jcc taken", tf_jcc8, 0, 0},
        {"short jcc not taken", tf_jcc8, 9, 0},
        {"relative call", tf_call_first, 4, 0},
        {"loop taken", tf_loop_first, 0, 5},
        {"loop falls through", tf_loop_first, 0, 1},
        {"jrcxz taken", tf_jrcxz_first, 3, 0},
        {"jrcxz not taken", tf_jrcxz_first, 3, 8},
        {"jump thunk", tf_jump_thunk, 6, 0},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken from the untouched function before any hook exists, so the table needs no results
        // of its own.
        const long expected = c.Fn(c.A, 0, 0, c.D);
        // Compares only the first 16 bytes, the default of CodeBytes; a change beyond them would
        // go unnoticed.
        const auto before = CodeBytes(Addr(c.Fn));
        void* orig = nullptr;
        ASSERT_EQ(MH_CreateHook(Addr(c.Fn), Addr(ReturnMarker), &orig), MH_OK);
        ASSERT_NE(orig, nullptr);
        EXPECT_EQ(CodeBytes(Addr(c.Fn)), before) << "created hooks are inactive";
        const auto trampoline = reinterpret_cast<TestFn>(orig);
        EXPECT_EQ(trampoline(c.A, 0, 0, c.D), expected);

        ASSERT_EQ(MH_EnableHook(Addr(c.Fn)), MH_OK);
        EXPECT_NE(CodeBytes(Addr(c.Fn)), before);
        EXPECT_EQ(c.Fn(c.A, 0, 0, c.D), kDetourResult);
        // The trampoline must still reach the original code now that the target's entry leads to
        // the detour.
        EXPECT_EQ(trampoline(c.A, 0, 0, c.D), expected);

        ASSERT_EQ(MH_DisableHook(Addr(c.Fn)), MH_OK);
        EXPECT_EQ(CodeBytes(Addr(c.Fn)), before);
        EXPECT_EQ(c.Fn(c.A, 0, 0, c.D), expected);

        // Enabled again so that the removal meets an active hook and has to restore the bytes
        // itself. Removing it also frees the target for the next row: tf_jcc8, tf_loop_first and
        // tf_jrcxz_first each appear twice, and a leftover hook would give
        // MH_ERROR_ALREADY_CREATED.
        ASSERT_EQ(MH_EnableHook(Addr(c.Fn)), MH_OK);
        ASSERT_EQ(MH_RemoveHook(Addr(c.Fn)), MH_OK);
        EXPECT_EQ(CodeBytes(Addr(c.Fn)), before);
    }
}

TEST_F(MinHookTest, QueuedChangesApplyTogether) {
    const auto a_before = CodeBytes(Addr(tf_jcc8));
    const auto b_before = CodeBytes(Addr(tf_rip_load));
    // A null third argument is accepted when the caller does not need the trampoline.
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(ReturnMarker), nullptr), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_rip_load), Addr(ReturnMarker), nullptr), MH_OK);

    EXPECT_EQ(MH_QueueEnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(tf_jcc8(3, 0, 0, 0), 6) << "queued is not applied yet";
    ASSERT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(tf_jcc8(3, 0, 0, 0), kDetourResult);
    EXPECT_EQ(tf_rip_load(3, 0, 0, 0), kDetourResult);

    // Only one hook is queued this time; the other must stay enabled through the apply.
    EXPECT_EQ(MH_QueueDisableHook(Addr(tf_rip_load)), MH_OK);
    ASSERT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(tf_jcc8(3, 0, 0, 0), kDetourResult);
    EXPECT_EQ(CodeBytes(Addr(tf_rip_load)), b_before);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK) << "nothing left to do";

    // tf_jcc8 is still enabled here, so the shutdown itself has to put its bytes back.
    ASSERT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(CodeBytes(Addr(tf_jcc8)), a_before);
    EXPECT_EQ(tf_jcc8(3, 0, 0, 0), 6);
    ASSERT_EQ(MH_Initialize(), MH_OK);
}

TEST_F(MinHookTest, FailedBatchChangesNothing) {
    FSwappableCode locked;
    ASSERT_NE(locked.Code, nullptr);
    const auto before = CodeBytes(Addr(tf_short_steps));
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_steps), Addr(ReturnMarker), nullptr), MH_OK);
    // The order matters: the hook must exist before the code is locked, so that the failure comes
    // when the batch is applied and not at creation.
    ASSERT_EQ(MH_CreateHook(locked.Code, Addr(ReturnMarker), nullptr), MH_OK);
    // Shared file mappings are refused at creation; this one comes after.
    if (!locked.LockAsSharedFile()) GTEST_SKIP() << "no file system here allows executable file mappings";
    ASSERT_EQ(MH_QueueEnableHook(MH_ALL_HOOKS), MH_OK);

    // One hook of the batch could be patched and the other could not, so the checks below look for
    // any trace of the good one: its bytes, its result (1 gives 8) and its recorded state.
    EXPECT_EQ(MH_ApplyQueued(), MH_ERROR_MEMORY_PROTECT);
    EXPECT_EQ(CodeBytes(Addr(tf_short_steps)), before);
    EXPECT_EQ(tf_short_steps(1, 0, 0, 0), 8);
    EXPECT_EQ(MH_DisableHook(Addr(tf_short_steps)), MH_ERROR_DISABLED) << "left as it was";
    EXPECT_EQ(MH_EnableHook(locked.Code), MH_ERROR_MEMORY_PROTECT);
    // The failed batch does not spoil the good hook, which can still be enabled by itself.
    EXPECT_EQ(MH_EnableHook(Addr(tf_short_steps)), MH_OK);
}

// A target whose every neighbour within 2 GB is taken leaves nowhere for the
// trampoline.
TEST_F(MinHookTest, NoRoomNearTheTarget) {
    // A near jump has a signed 32-bit displacement, so it reaches about 2 GB either way. On Linux,
    // with the code at 0x10000, the first range tried ends at 0x80010000, exactly 2 GB higher.
    FCrowdedCode crowded;
    if (!crowded.Code) GTEST_SKIP() << "the low address space is not free here";
    void* orig = nullptr;
    EXPECT_EQ(MH_CreateHook(crowded.Code, Addr(ReturnMarker), &orig), MH_ERROR_MEMORY_ALLOC);
    EXPECT_EQ(orig, nullptr);
}

TEST_F(MinHookTest, CompiledFunction) {
    const int expected = cpp_mix(40, 7);
    const auto before = CodeBytes(Addr(cpp_mix));
    // Static, because a lambda converts to a plain function pointer only when it captures nothing.
    static int (*orig)(int, int) = nullptr;
    static int detour_calls = 0;
    int (*detour)(int, int) = [](int count, int salt) {
        ++detour_calls;
        return orig(count, salt);
    };
    // The trampoline address goes straight into orig, which must be set before the enable: the
    // detour calls through it.
    ASSERT_EQ(MH_CreateHook(Addr(cpp_mix), Addr(detour), reinterpret_cast<void**>(&orig)), MH_OK);
    ASSERT_EQ(MH_EnableHook(Addr(cpp_mix)), MH_OK);
    EXPECT_EQ(cpp_mix(40, 7), expected);
    // The detour passes on the original result, so only this count shows that it ran. Exactly 1
    // also means that the trampoline did not lead back into the hooked entry.
    EXPECT_EQ(detour_calls, 1);
    ASSERT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(CodeBytes(Addr(cpp_mix)), before);
    EXPECT_EQ(cpp_mix(40, 7), expected);
    // Still 1: after the shutdown the call no longer passes through the detour.
    EXPECT_EQ(detour_calls, 1);
    ASSERT_EQ(MH_Initialize(), MH_OK);
}

// A caller reads the reason of its own failed call while other threads go on
// calling the engine: their calls, MH_Uninitialize's clearing included,
// leave it alone.
TEST(MinHookHoldFailure, EachThreadKeepsItsOwnRecord) {
    using camrig::mh::EHoldFailure;
    // Plants a failure by hand instead of provoking one; the reset first drops whatever earlier
    // calls on this thread recorded.
    camrig::mh::HoldFailureRecord() = {};
    camrig::mh::HoldFailureRecord().Reason = EHoldFailure::TooManyThreads;
    // The new thread must start with a record of its own, not see the one planted above. Its start
    // and stop cycles then run alongside the reads below.
    std::thread other([] {
        EXPECT_EQ(camrig::mh::LastHoldFailure().Reason, EHoldFailure::None);
        EXPECT_STREQ(camrig::mh::LastHoldFailureText(), "");
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(MH_Initialize(), MH_OK);
            ASSERT_EQ(MH_Uninitialize(), MH_OK);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(camrig::mh::LastHoldFailure().Reason, EHoldFailure::TooManyThreads);
        ASSERT_STREQ(camrig::mh::LastHoldFailureText(), "too many threads to hold");
    }
    other.join();
    // Checked again after the join, when all 200 cycles are certain to have finished, however the
    // two loops overlapped.
    EXPECT_EQ(camrig::mh::LastHoldFailure().Reason, EHoldFailure::TooManyThreads);
    // Removes the planted record so that later tests on this thread do not read it.
    camrig::mh::ClearHoldFailure();
}

}  // namespace
