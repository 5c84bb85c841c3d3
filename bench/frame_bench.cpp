// One rig frame in-process: a stand-in host tick that calls its own functions
// the way the host does, once through the detours (the trampolines lead to the
// stand-in bodies) and once directly, the vanilla frame. Reports the time of
// each and the heap allocations per frame after the first. The bindings
// variants bind all four control keys (keyboard, chord and gamepad), so the
// key poll runs every frame against the stand-in's desktop.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/alloc_counter.h"
#include "controls/input_calls.h"
#include "controls/key_names.h"
#include "platform/win32/posix/desktop.h"
#include "rig/camera_settings.h"
#include "rig/detours.h"

namespace {

// What the host's tick calls. The rig frame routes these to the detours, as
// the patched entries do in the real process; the vanilla frame to the bodies.
struct FHostEntries {
    TargetPositionFn TargetPosition;
    LockonStateFn LockonState;
    PivotInterpFn PivotInterp;
    CameraAnimFn CameraAnim;
    CameraZoomFn CameraZoom;
    CollisionFn Collision;
};

FHostEntries Entries;

struct FFrameInput {
    bool Lockon = false;
    std::uint32_t Collisions = 3;
};

FFrameInput Input;
FHostCamera Camera;
FHostLockon Lockon;
FVector4 TargetSlot;
int LockedTarget;
std::uint8_t AnimFlag, DeathblowFlag;

HOSTCALL FVector4* BodyTargetPosition(void*, void*) {
    TargetSlot = {2.0f, 1.0f, 6.0f, 1.0f};
    return &TargetSlot;
}
HOSTCALL HostResult BodyLockonState(FHostLockon* lockon, float, void*, void*) { return lockon; }
HOSTCALL HostResult BodyPivotInterp(void*, void*, void*, void*, void*, FVector4* speeds) { return speeds; }
HOSTCALL HostResult BodyCameraAnim(std::uint8_t* anim, void*, std::uint8_t* deathblow, void*, void*, void*, void*) {
    *anim = 0;
    *deathblow = 0;
    return anim;
}
HOSTCALL HostResult BodyCameraZoom(void* a, void*) { return a; }
HOSTCALL bool BodyCollision(void*, std::uint32_t, void*, FVector4* probeEnd, float, void*, void*, float* fraction) {
    benchmark::DoNotOptimize(probeEnd->x);
    *fraction = 1.0f;
    return false;
}

HOSTCALL void BodyCameraTick(FHostCamera* camera, float, void*, void*) {
    camera->Position = {0.0f, 1.5f, -4.5f, 0.0f};
    camera->Pivot = {0.0f, 1.5f, 0.0f, 1.0f};
    camera->Pitch = 0.1f;
    camera->Yaw = 0.3f;
    camera->Distance = 4.5f;
    Lockon.CurrentTarget = Input.Lockon ? &LockedTarget : nullptr;
    Entries.LockonState(&Lockon, 0.0f, nullptr, nullptr);
    Entries.CameraAnim(&AnimFlag, nullptr, &DeathblowFlag, nullptr, nullptr, nullptr, nullptr);
    FVector4 speeds{4.0f, 6.0f, 4.0f, 0.0f};
    Entries.PivotInterp(nullptr, nullptr, nullptr, nullptr, nullptr, &speeds);
    benchmark::DoNotOptimize(Entries.TargetPosition(nullptr, nullptr));
    for (std::uint32_t i = 0; i < Input.Collisions; ++i) {
        FVector4 probe{camera->Position.x, camera->Position.y, camera->Position.z, 1.0f};
        float fraction = 1.0f;
        Entries.Collision(nullptr, i, nullptr, &probe, 0.2f, nullptr, nullptr, &fraction);
    }
    camera->LockonFlag = Input.Lockon ? 1 : 0;
}

void InstallTrampolines() {
    orig_CameraTick = BodyCameraTick;
    orig_TargetPosition = BodyTargetPosition;
    orig_LockonState = BodyLockonState;
    orig_PivotInterp = BodyPivotInterp;
    orig_CameraAnim = BodyCameraAnim;
    orig_CameraZoom = BodyCameraZoom;
    orig_Collision = BodyCollision;
}

// With both tracking multipliers at 1.0 the installer leaves PivotInterp alone.
void RouteThroughDetours() {
    Entries = {hk_TargetPos, hk_LockonState, BodyPivotInterp, hk_CamAnim, hk_CamZoom, hk_Collision};
}

void RouteToBodies() {
    Entries = {BodyTargetPosition, BodyLockonState, BodyPivotInterp, BodyCameraAnim, BodyCameraZoom, BodyCollision};
}

// Two keyboard chords, the mouse and a gamepad chord; the gamepad is there
// and a key of a chord is held, so its modifiers are read too.
void BindAllKeys() {
    Settings.ToggleKey = ReadChord("F8").Chord;
    Settings.SwapShoulderKey = ReadChord("Ctrl+F5").Chord;
    Settings.RecordKey = ReadChord("Mouse4").Chord;
    Settings.NextPresetKey = ReadChord("PadLB+PadA").Chord;
    win32_posix_desktop.GamepadLibraries.store(kDesktopXInput14);
    win32_posix_desktop.PadConnected.store(true);
    win32_posix_desktop.Foreground.store(true);
    win32_posix_desktop.KeyDown[KeyCodeOfName("F5")].store(1);
    ResolveInputCalls(true);
}

void Frame(benchmark::State& state, bool detoured, bool lockon, bool bindings = false) {
    if (bindings) BindAllKeys();
    InstallTrampolines();
    Input.Lockon = lockon;
    if (detoured) {
        RouteThroughDetours();
    } else {
        RouteToBodies();
    }
    constexpr float dt = 1.0f / 60.0f;
    auto once = [&] {
        if (detoured) {
            hk_CameraUpdate(&Camera, dt, nullptr, nullptr);
        } else {
            BodyCameraTick(&Camera, dt, nullptr, nullptr);
        }
    };
    // The first calls write their log lines; the steady state starts after.
    for (int i = 0; i < 4; ++i) once();

    const std::uint64_t before = HeapAllocations();
    for (auto _ : state) {
        once();
        benchmark::DoNotOptimize(Camera.Position);
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = HeapAllocations() - before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    if (std::isnan(Camera.Position.x)) state.SkipWithError("camera position became NaN");
}

}  // namespace

BENCHMARK_CAPTURE(Frame, vanilla_explore, false, false)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Frame, rig_explore, true, false)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Frame, vanilla_lockon, false, true)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Frame, rig_lockon, true, true)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Frame, rig_explore_bindings, true, false, true)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(Frame, rig_lockon_bindings, true, true, true)->Repetitions(7)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
