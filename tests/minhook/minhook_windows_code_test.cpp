// The code the engine writes and makes on Windows: the system's own
// functions are hooked like any other, creating refuses what enabling
// would, shadow stacks refuse a displaced call, and a stack walk steps out
// of a trampoline as out of the target it was copied from.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/minhook/core/shadow_stack_rule.h"
#include "platform/minhook/core/trampoline.h"
#include "platform/minhook/minhook.h"
#include "platform/minhook/os.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/system_libraries.h"
#include "tests/minhook/test_functions.h"

extern "C" {
long wt_framed(long x);
void wt_pass_on();
extern void* wt_pass_on_to;
}

namespace {

// Every exported function of ntdll, kernelbase and kernel32 that creating
// accepts is enabled, called through where that matters, and disabled: the
// images the write's own protection call runs through included. Whatever
// creating accepts, enabling does too. The detour passes every call on to
// the trampoline.
TEST(MinHookSystemFunctions, WhatCreatingAcceptsEnablingDoes) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    long created = 0;
    for (const FLibrary& lib : SystemLibraries()) {
        if (lib.Path == "msvcrt.dll") continue;
        long lib_created = 0;
        for (const std::uintptr_t address : lib.Exports) {
            void* target = reinterpret_cast<void*>(address);
            const auto before = CodeBytes(target);
            void* original = nullptr;
            if (MH_CreateHook(target, Addr(wt_pass_on), &original) != MH_OK) continue;
            wt_pass_on_to = original;
            ++lib_created;
            EXPECT_EQ(MH_EnableHook(target), MH_OK) << lib.Path << " +0x" << std::hex << (address - lib.Base);
            EXPECT_EQ(MH_DisableHook(target), MH_OK) << lib.Path << " +0x" << std::hex << (address - lib.Base);
            EXPECT_EQ(MH_RemoveHook(target), MH_OK);
            EXPECT_EQ(CodeBytes(target), before);
        }
        // Most of a system library's functions can be hooked at all.
        EXPECT_GT(lib_created, static_cast<long>(lib.Exports.size() / 2)) << lib.Path;
        created += lib_created;
    }
    EXPECT_GT(created, 0);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// The functions the write itself calls, hooked and running through their
// detour while the engine writes other hooks.
std::atomic<long> g_protect_calls{0};
BOOL(WINAPI* g_protect_original)(LPVOID, SIZE_T, DWORD, PDWORD) = nullptr;
BOOL WINAPI CountingProtect(LPVOID at, SIZE_T size, DWORD prot, PDWORD old) {
    g_protect_calls.fetch_add(1);
    return g_protect_original(at, size, prot, old);
}
CAMRIG_SYSV_ABI long Marker(long, long, long, long) { return -3; }

TEST(MinHookSystemFunctions, TheWritersOwnCallsAreHooked) {
    for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
        SCOPED_TRACE(module == std::wstring(L"kernel32.dll") ? "kernel32" : "kernelbase");
        void* protect = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), "VirtualProtect"));
        ASSERT_NE(protect, nullptr);
        const auto before = CodeBytes(protect);
        ASSERT_EQ(MH_Initialize(), MH_OK);
        ASSERT_EQ(MH_CreateHook(protect, Addr(CountingProtect), reinterpret_cast<void**>(&g_protect_original)), MH_OK);
        ASSERT_EQ(MH_EnableHook(protect), MH_OK);
        g_protect_calls = 0;
        ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
        EXPECT_EQ(MH_EnableHook(Addr(tf_jcc8)), MH_OK);
        EXPECT_EQ(tf_jcc8(2, 0, 0, 0), -3);
        EXPECT_GT(g_protect_calls.load(), 0) << "the write went through the hooked function";
        EXPECT_EQ(MH_Uninitialize(), MH_OK);
        EXPECT_EQ(CodeBytes(protect), before);
        EXPECT_EQ(tf_jcc8(2, 0, 0, 0), 4);
    }
}

// ---- shadow stacks ----

// Wine runs no process with shadow stacks, so the rule is tried as the
// engine applies it, with the process's state given; the state read from
// this process decides MH_CreateHook.
TEST(MinHookShadowStacks, ADisplacedCallIsRefusedWhereReturnsAreChecked) {
    struct FCase {
        const char* Name;
        TestFn Target;
        bool HoldsCall;
    };
    const FCase cases[] = {
        {"call first", tf_call_first, true},
        {"short steps", tf_short_steps, false},
        {"conditional jump", tf_jcc8, false},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto* target = static_cast<const std::uint8_t*>(Addr(c.Target));
        camrig::mh::FTargetPlan plan;
        ASSERT_EQ(camrig::mh::PlanTarget(target, 64, {}, plan), nullptr);
        EXPECT_EQ(camrig::mh::ShadowStackRefusal(target, plan, false), nullptr);
        const char* refusal = camrig::mh::ShadowStackRefusal(target, plan, true);
        EXPECT_EQ(refusal != nullptr, c.HoldsCall);
        if (refusal) {
            EXPECT_NE(std::string(refusal).find("shadow stack"), std::string::npos);
        }
    }
    EXPECT_FALSE(camrig::mh::ShadowStacksOn()) << "Wine has no shadow stacks";
    ASSERT_EQ(MH_Initialize(), MH_OK);
    EXPECT_EQ(MH_CreateHook(Addr(tf_call_first), Addr(Marker), nullptr), MH_OK);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// ---- unwinding through a trampoline ----

// One step of a stack walk from pc with the given stack: what the system's
// walker finds for the caller.
struct FStep {
    bool Found = false;
    DWORD64 Rip = 0, Rsp = 0, Rbx = 0, Rsi = 0;
};
FStep Unwind(std::uintptr_t pc, DWORD64 rsp) {
    FStep step;
    DWORD64 image = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &image, nullptr);
    if (!function) return step;
    CONTEXT context = {};
    context.Rip = pc;
    context.Rsp = rsp;
    void* handler_data = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, pc, function, &context, &handler_data, &frame, nullptr);
    step = {true, context.Rip, context.Rsp, context.Rbx, context.Rsi};
    return step;
}

// The trampoline of wt_framed copies its two pushes and its stack
// allocation (none changes size when copied): at each copied instruction,
// and at the jump back, a walk steps out to the same caller, stack and saved
// registers as at the same point of the function itself.
TEST(MinHookUnwind, AWalkStepsOutOfATrampolineAsOutOfItsTarget) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    void* trampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(Addr(wt_framed), Addr(wt_pass_on), &trampoline), MH_OK);
    wt_pass_on_to = trampoline;
    ASSERT_EQ(MH_EnableHook(Addr(wt_framed)), MH_OK);
    EXPECT_EQ(wt_framed(41), 42);

    // A stack as the function leaves it at each point: return address at
    // the top, then the pushes and the allocation below it.
    alignas(16) DWORD64 stack[64];
    for (int i = 0; i < 64; ++i) stack[i] = 0x1111000000000000ULL + static_cast<DWORD64>(i);
    const auto top = reinterpret_cast<DWORD64>(&stack[60]);
    struct FPoint {
        std::size_t Offset;  // in the function and in the trampoline alike
        DWORD64 Rsp;         // where the stack stands there
    };
    const FPoint points[] = {
        {0, top},             // before push rbx
        {1, top - 8},         // before push rsi
        {2, top - 16},        // before sub rsp, 40
        {6, top - 16 - 40},   // past the prologue: the trampoline's jump back
    };
    for (const FPoint& p : points) {
        SCOPED_TRACE(p.Offset);
        const FStep own = Unwind(reinterpret_cast<std::uintptr_t>(Addr(wt_framed)) + p.Offset, p.Rsp);
        const FStep copy = Unwind(reinterpret_cast<std::uintptr_t>(trampoline) + p.Offset, p.Rsp);
        ASSERT_TRUE(own.Found);
        ASSERT_TRUE(copy.Found) << "the trampoline has no unwind data";
        EXPECT_EQ(copy.Rip, own.Rip);
        EXPECT_EQ(copy.Rsp, own.Rsp);
        EXPECT_EQ(copy.Rip, stack[60]);
        EXPECT_EQ(copy.Rsp, top + 8);
        if (p.Offset >= 2) {
            EXPECT_EQ(copy.Rbx, own.Rbx);
        }
        if (p.Offset >= 6) {
            EXPECT_EQ(copy.Rsi, own.Rsi);
        }
    }
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(wt_framed(1), 2);
}

}  // namespace
