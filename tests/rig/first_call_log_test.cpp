// Each detour writes one line on its first call, naming itself and the
// arguments of that call, and nothing on later calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rig/detours.h"
#include "tests/rig/rig_fixture.h"

namespace {

using FirstCallLogTest = RigTest;

// Builds an expected line with the same conversions the log uses, since how a %p is spelled
// depends on the C runtime. Text past the 512-byte buffer is cut off.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char buffer[512];
#if defined(__MINGW32__)
    // As the log formats: with Windows' own runtime, not mingw-w64's printf.
    _snprintf(buffer, sizeof buffer - 1, format, args...);
    // _snprintf writes no terminator when the text fills the count it is given, so the last byte,
    // kept out of that count, is set by hand.
    buffer[sizeof buffer - 1] = '\0';
#else
    std::snprintf(buffer, sizeof buffer, format, args...);
#endif
    return buffer;
}

template <class Fn>
void* Address(Fn* f) {
    // %p takes a void*, and a function pointer does not convert to one implicitly.
    return reinterpret_cast<void*>(f);
}

TEST_F(FirstCallLogTest, OneLinePerDetourWithItsArguments) {
    FFrame f;
    f.Dt = 0.25f;
    f.Radius = 0.5f;
    f.Zoom = true;
    f.Palanquin = true;
    // One more TargetPosition call in the same frame, and with four collisions those detours
    // repeat within the first frame too. Each may still log only one line.
    f.LateTarget = true;
    f.Collisions = 4;
    RunFrame(f);
    // A different time step, so a line wrongly written in the second frame would not pass for the
    // first frame's.
    f.Dt = 0.125f;
    RunFrame(f);

    // The lines stand in the order in which the frame first reaches each detour, and the
    // comparison checks order and count. 0.25 is the first frame's Dt; the collision line shows
    // index 0 and radius 0.5, the arguments of the first of its four calls.
    const std::string expected[] = {
        Format("First hook call: %p %s, arguments: %p %f %p %p", Address(&hk_CameraUpdate), "hk_CameraUpdate",
               static_cast<void*>(&Host.Camera), 0.25, FakePointer(23), FakePointer(24)),
        Format("First hook call: %p %s, arguments: %p %f %p %p", Address(&hk_LockonState), "hk_LockonState",
               static_cast<void*>(&Host.Lockon), 0.5, FakePointer(3), FakePointer(4)),
        Format("First hook call: %p %s, arguments: %p %p", Address(&hk_CamZoom), "hk_CamZoom", FakePointer(5),
               FakePointer(6)),
        Format("First hook call: %p %s, arguments: %p %p %p %p %p %p %p", Address(&hk_CamAnim), "hk_CamAnim",
               static_cast<void*>(&Host.AnimFlag), FakePointer(7), static_cast<void*>(&Host.DeathblowFlag),
               FakePointer(8), FakePointer(9), FakePointer(10), FakePointer(11)),
        Format("First hook call: %p %s, arguments: %p %p %p %p %p %p", Address(&hk_PivotInterp), "hk_PivotInterp",
               FakePointer(12), FakePointer(13), FakePointer(14), FakePointer(15), FakePointer(16),
               static_cast<void*>(&Host.TrackingSpeeds)),
        Format("First hook call: %p %s, arguments: %p %p", Address(&hk_TargetPos), "hk_TargetPos", FakePointer(1),
               FakePointer(2)),
        Format("First hook call: %p %s, arguments: %p %u %p %p %f %p %p %p", Address(&hk_Collision), "hk_Collision",
               FakePointer(17), 0u, FakePointer(18), static_cast<void*>(&Host.ProbeEnd), 0.5, FakePointer(19),
               FakePointer(20), static_cast<void*>(&Host.HitFraction)),
        Format("First hook call: %p %s, arguments: %p %p", Address(&hk_Palanquin), "hk_Palanquin", FakePointer(21),
               FakePointer(22)),
    };
    // Nothing else reaches the file: later calls are silent and the solver's
    // notices are debug-level.
    EXPECT_EQ(LogMessages(), std::vector<std::string>(std::begin(expected), std::end(expected)));
}

}  // namespace
