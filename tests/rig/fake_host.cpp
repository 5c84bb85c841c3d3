/*
 * Plays the host's side of the detours, so the rig can be tested without a real process.
 * InstallFakeHost points the orig_ pointers at the functions here and must run before any hk_
 * call. RunFrame stores the frame's script in the global Host and enters the camera detour, which
 * reaches HostCameraTick; that calls the other detours in a fixed order, and they come back to the
 * small functions above it. What each one receives or returns is recorded in Host for the tests to
 * check.
 */
#include "tests/rig/fake_host.h"

#include "rig/detours.h"
#include "rig/rig_state.h"

FFakeHost Host;

// Gives distinct non-null values, such as 0x10010 for 1, that let a test tell arguments apart. No
// memory stands behind them, so nothing may read through them.
void* FakePointer(std::uintptr_t n) { return reinterpret_cast<void*>(0x10000 + n * 0x10); }

namespace {

HOSTCALL FVector4* HostTargetPosition(void*, void*) {
    // Refilled on each call, so a change made through the returned pointer doesn't carry over into
    // the next call.
    Host.TargetVector = Host.Frame.TargetPosition;
    return &Host.TargetVector;
}

// The functions returning a HostResult use different numbers, 1 to 5, so a result handed back from
// the wrong one shows.
HOSTCALL HostResult HostLockonState(FHostLockon*, float, void*, void*) { return HostResultOf(1); }

HOSTCALL HostResult HostPivotInterp(void*, void*, void*, void*, void*, FVector4* trackingSpeeds) {
    Host.TrackingSpeedsReceived.push_back(*trackingSpeeds);
    return HostResultOf(2);
}

HOSTCALL HostResult HostCameraAnim(std::uint8_t* animationFlag, void*, std::uint8_t* deathblowFlag, void*, void*, void*,
                                   void*) {
    *animationFlag = Host.Frame.Anim;
    *deathblowFlag = Host.Frame.Deathblow;
    return HostResultOf(3);
}

HOSTCALL HostResult HostCameraZoom(void*, void*) { return HostResultOf(4); }

HOSTCALL HostResult HostPalanquin(void*, void*) { return HostResultOf(5); }

HOSTCALL bool HostCollision(void*, std::uint32_t index, void*, FVector4* probeEnd, float radius, void*, void*,
                            float* hitFraction) {
    // The rig's offset is recorded at entry, which lets a test prove that it was solved before the
    // host's function ran.
    Host.CollisionCalls.push_back({index, *probeEnd, radius, Rig.CurrentOffset});
    if (Host.Frame.Hit) {
        *hitFraction = Host.Frame.Fraction;
    }
    return Host.Frame.Hit;
}

void CallTargetPosition() {
    // Stores a copy, because the pointer leads to one shared vector that the next call overwrites.
    Host.TargetsSeen.push_back(*hk_TargetPos(FakePointer(1), FakePointer(2)));
}

HOSTCALL void HostCameraTick(FHostCamera* camera, float, void*, void*) {
    const FFrame& f = Host.Frame;
    ++Host.TickCalls;
    // The camera is filled before any detour is called, since the collision detour can take its
    // snapshot from it during the tick.
    camera->Position = f.Position;
    camera->Pivot = f.Pivot;
    camera->Pitch = f.Pitch;
    camera->Yaw = f.Yaw;
    camera->Distance = f.Distance;

    Host.Lockon.CurrentTarget = f.Target ? FakePointer(99) : nullptr;
    Host.Results.push_back(hk_LockonState(&Host.Lockon, 0.5f, FakePointer(3), FakePointer(4)));
    if (f.Zoom) {
        Host.Results.push_back(hk_CamZoom(FakePointer(5), FakePointer(6)));
    }
    Host.Results.push_back(hk_CamAnim(&Host.AnimFlag, FakePointer(7), &Host.DeathblowFlag, FakePointer(8),
                                      FakePointer(9), FakePointer(10), FakePointer(11)));
    // Set again each frame because the detour gets a pointer to it and could change the values in
    // place.
    Host.TrackingSpeeds = f.TrackingSpeeds;
    Host.Results.push_back(hk_PivotInterp(FakePointer(12), FakePointer(13), FakePointer(14), FakePointer(15),
                                          FakePointer(16), &Host.TrackingSpeeds));
    CallTargetPosition();
    for (int i = 0; i < f.Collisions; ++i) {
        // Rebuilt for each call: the detour pushes the third probe's end in place, and without
        // this the fourth call would start from the pushed point.
        Host.ProbeEnd = {camera->Position.x, camera->Position.y, camera->Position.z, 1.0f};
        Host.CollisionResults.push_back(hk_Collision(FakePointer(17), static_cast<std::uint32_t>(i), FakePointer(18),
                                                     &Host.ProbeEnd, f.Radius, FakePointer(19), FakePointer(20),
                                                     &Host.HitFraction));
        Host.ProbeEndsAfter.push_back(Host.ProbeEnd);
    }
    // Read while still inside the tick, before the camera detour goes on and may spring the blend
    // back.
    Host.CollisionBlendAfterCollisions = Rig.CollisionBlend;
    // A second request after the collision calls, giving TargetsSeen two entries for the frame.
    if (f.LateTarget) {
        CallTargetPosition();
    }
    if (f.Palanquin) {
        Host.Results.push_back(hk_Palanquin(FakePointer(21), FakePointer(22)));
    }
    // Written last, so the detours called during this tick still find the previous frame's flag.
    camera->LockonFlag = f.Lockon;
}

}  // namespace

void InstallFakeHost() {
    // Drops the records and the camera of an earlier test. The rig's own state isn't touched here.
    Host = FFakeHost{};
    orig_CameraTick = &HostCameraTick;
    orig_TargetPosition = &HostTargetPosition;
    orig_LockonState = &HostLockonState;
    orig_PivotInterp = &HostPivotInterp;
    orig_CameraAnim = &HostCameraAnim;
    orig_CameraZoom = &HostCameraZoom;
    orig_Collision = &HostCollision;
    orig_Palanquin = &HostPalanquin;
}

void RunFrame(const FFrame& frame, FHostCamera* camera) {
    Host.Frame = frame;
    // The lists cover one frame only, so their indexes start at 0 again. TickCalls and the rig's
    // state carry on across frames.
    Host.TargetsSeen.clear();
    Host.CollisionResults.clear();
    Host.ProbeEndsAfter.clear();
    Host.Results.clear();
    Host.CollisionCalls.clear();
    Host.TrackingSpeedsReceived.clear();
    hk_CameraUpdate(camera, frame.Dt, FakePointer(23), FakePointer(24));
}
