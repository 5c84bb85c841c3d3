// The simulated host's functions, whose entries are the game's own prologues,
// hooked with detours that pass every call on through the trampoline.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/minhook/minhook.h"
#include "simhost/host_functions.h"
#include "tests/minhook/code_bytes.h"

namespace {

// Slot i takes the trampoline that MH_CreateHook returns for case i, and that case's detour reads
// the same slot through its Id. The first number in a Forward<N, ...> below therefore has to equal
// the entry's position in Cases(): with two of them swapped, a call would go on to another host
// function under the wrong signature. Seven of the eight slots are in use.
void* g_orig[8];
int g_detour_calls[8];

// One detour body serves the different signatures. The types are written out at the point of use
// because only the function's address is taken there, so nothing could be deduced. They have to
// match the host function: a float parameter must stay a float to travel in a vector register.
template <int Id, class R, class... A>
HOST_CALL R Forward(A... args) {
    // The outcome is the same with or without the detour, so this count is what shows that a call
    // really went through it.
    ++g_detour_calls[Id];
    using Fn = R(HOST_CALL*)(A...);
    return reinterpret_cast<Fn>(g_orig[Id])(args...);
}

// What one call gave back and left in the body's record, as raw words.
using FOutcome = std::vector<std::uint64_t>;

template <class T>
void Append(FOutcome& out, const T& value) {
    // Rounded up to whole words and zeroed first, so the padding behind a small value compares
    // equal from run to run. A 4-byte float takes (4 + 7) / 8 = 1 word with four zero bytes behind
    // it.
    std::uint64_t words[(sizeof(T) + 7) / 8] = {};
    std::memcpy(words, &value, sizeof(T));
    out.insert(out.end(), std::begin(words), std::end(words));
}

struct FCase {
    const char* Name;
    void* Target;
    void* Detour;
    // The same closure is run on the plain function, on the trampoline and on the hooked function,
    // and the outcomes are compared word for word. It must set up equal inputs on each run and
    // must not record an address that changes between runs.
    std::function<FOutcome(void* fn)> Call;  // calls fn as that host function
};

// These inputs have static lifetime, so their addresses stay the same throughout the test and may
// appear in an outcome as they are.
alignas(16) HostTargetSource g_source;
HostLockonObject g_lockon;
HostAnimState g_anim;
HostZoomView g_view;
HostZoomRequest g_request;

// Fills the shared inputs as well as building the table, so it has to run before the first Call.
std::vector<FCase> Cases() {
    g_source.Primary = {1, 2, 3, 0};
    g_lockon.CurrentTarget = &g_lockon;
    g_anim.AnimationFlag = 1;
    g_anim.Word0 = 0x1234;
    g_anim.Word1 = 0x5678;
    g_HostCameraAnimState = &g_anim;
    g_view.HelperArg = &g_view;
    g_request.Target = &g_request;
    return {
        {"TargetPosition", Addr(HostTargetPosition), Addr(Forward<0, HostVec4*, HostTargetSource*, HostVec4*>),
         [](void* fn) {
             alignas(16) HostVec4 out{};
             auto* r = reinterpret_cast<decltype(&HostTargetPosition)>(fn)(&g_source, &out);
             // Stored as a comparison and not as the pointer, because out is on the stack and its
             // address may differ between two otherwise equal calls.
             FOutcome o{r == &out};
             Append(o, out);
             return o;
         }},
        {"LockonState", Addr(HostLockonState), Addr(Forward<1, void*, HostLockonObject*, float, void*, void*>),
         [](void* fn) {
             void* r = reinterpret_cast<decltype(&HostLockonState)>(fn)(&g_lockon, 0.5f, nullptr, &g_source);
             FOutcome o{reinterpret_cast<std::uintptr_t>(r)};
             Append(o, g_HostLockonState.Arg2);
             Append(o, g_HostLockonState.Arg4);
             return o;
         }},
        {"PivotInterp", Addr(HostPivotInterp),
         Addr(Forward<2, HostVec4*, void*, HostVec4*, const HostPivotState*, void*, void*, const HostVec4*>),
         [](void* fn) {
             // The nines make a component that the function leaves unwritten stand out from a
             // computed zero.
             alignas(16) HostVec4 out{9, 9, 9, 9};
             const HostPivotState state{1.0f, 0.25f};
             const HostVec4 speeds{4, 6, 4, 0};
             auto* r = reinterpret_cast<decltype(&HostPivotInterp)>(fn)(nullptr, &out, &state, nullptr, nullptr,
                                                                         &speeds);
             FOutcome o{r == &out};
             Append(o, out);
             Append(o, g_HostPivotInterp.Speeds);
             return o;
         }},
        {"CameraAnim", Addr(HostCameraAnim),
         Addr(Forward<3, std::uint64_t, std::uint8_t*, std::uint32_t*, std::uint8_t*, std::uint32_t*, void*, void*,
                      void*>),
         [](void* fn) {
             // Starting deathblow at 7 separates a zero written by the function from no write at
             // all.
             std::uint8_t anim = 0, deathblow = 7;
             std::uint32_t w0 = 0, w1 = 0;
             const auto r = reinterpret_cast<decltype(&HostCameraAnim)>(fn)(&anim, &w0, &deathblow, &w1, nullptr,
                                                                            nullptr, nullptr);
             return FOutcome{r, anim, deathblow, w0, w1};
         }},
        {"CameraZoom", Addr(HostCameraZoom), Addr(Forward<4, std::uint64_t, HostZoomView*, HostZoomRequest*>),
         [](void* fn) {
             const auto r = reinterpret_cast<decltype(&HostCameraZoom)>(fn)(&g_view, &g_request);
             return FOutcome{r, reinterpret_cast<std::uintptr_t>(g_HostCameraZoom.HelperArg)};
         }},
        {"Collision", Addr(HostCollision),
         Addr(Forward<5, bool, void*, std::uint32_t, void*, HostVec4*, float, void*, void*, float*>),
         [](void* fn) {
             alignas(16) HostVec4 probe{1, 2, 3, 1};
             float fraction = 0.0f;
             // Set right before the call and cleared right after it, so the hit does not carry
             // over into another case.
             g_HostCollisionHit = 1;
             g_HostCollisionFraction = 0.25f;
             const bool hit = reinterpret_cast<decltype(&HostCollision)>(fn)(nullptr, 2, nullptr, &probe, 0.2f,
                                                                             nullptr, nullptr, &fraction);
             g_HostCollisionHit = 0;
             FOutcome o{hit, g_HostCollision.Index};
             Append(o, fraction);
             Append(o, g_HostCollision.Radius);
             Append(o, g_HostCollision.ProbeEnd);
             return o;
         }},
        {"Palanquin", Addr(HostPalanquin), Addr(Forward<6, void*, HostPalanquinObject*, void*>),
         [](void* fn) {
             void* r = reinterpret_cast<decltype(&HostPalanquin)>(fn)(&g_HostPalanquinObject, &g_lockon);
             return FOutcome{reinterpret_cast<std::uintptr_t>(r),
                             reinterpret_cast<std::uintptr_t>(g_HostPalanquin.Arg2)};
         }},
    };
}

TEST(MinHookHost, ProloguesRunThroughDetourAndTrampoline) {
    const std::vector<FCase> cases = Cases();
    std::vector<FOutcome> expected;
    std::vector<std::vector<std::uint8_t>> before;
    for (const FCase& c : cases) {
        // The reference outcome and bytes are taken before any hook exists.
        expected.push_back(c.Call(c.Target));
        before.push_back(CodeBytes(c.Target));
    }
    ASSERT_EQ(MH_Initialize(), MH_OK);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        ASSERT_EQ(MH_CreateHook(cases[i].Target, cases[i].Detour, &g_orig[i]), MH_OK);
        // The hook is created but not enabled, so this exercises the trampoline alone.
        EXPECT_EQ(cases[i].Call(g_orig[i]), expected[i]) << "through the trampoline";
        // Only queued here; the single MH_ApplyQueued below switches the whole set on.
        ASSERT_EQ(MH_QueueEnableHook(cases[i].Target), MH_OK);
    }
    ASSERT_EQ(MH_ApplyQueued(), MH_OK);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_NE(CodeBytes(cases[i].Target), before[i]);
        g_detour_calls[i] = 0;
        EXPECT_EQ(cases[i].Call(cases[i].Target), expected[i]) << "through the detour";
        EXPECT_EQ(g_detour_calls[i], 1);
    }
    // Half of them off by hand, the rest by the shutdown.
    for (std::size_t i = 0; i < cases.size(); i += 2) {
        ASSERT_EQ(MH_DisableHook(cases[i].Target), MH_OK);
        // Cases 0, 2, 4 and 6 must have their old bytes back while 1, 3 and 5 are still hooked.
        EXPECT_EQ(CodeBytes(cases[i].Target), before[i]) << cases[i].Name;
    }
    ASSERT_EQ(MH_Uninitialize(), MH_OK);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        // The odd cases were still enabled, so this checks what the shutdown restored; for the
        // even ones it checks that restored code was left as it was.
        EXPECT_EQ(CodeBytes(cases[i].Target), before[i]);
        g_detour_calls[i] = 0;
        EXPECT_EQ(cases[i].Call(cases[i].Target), expected[i]);
        EXPECT_EQ(g_detour_calls[i], 0);
    }
}

}  // namespace
