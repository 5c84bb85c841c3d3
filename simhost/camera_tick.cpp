// The host's camera tick: what the game does to its camera in one frame, in
// the order the game does it.
#include "simhost/host_functions.h"

namespace {

// The game's world objects the tick works with. Only the camera thread
// touches them.
HostLockonObject g_Lockon{};
int g_LockonTargetActor = 0;  // stands in for the enemy locked on to
alignas(16) HostTargetSource g_TargetSource{};
alignas(16) HostVec4 g_TargetOut{};
HostZoomView g_ZoomView{{}, &g_ZoomView};
HostZoomRequest g_ZoomRequest{{}, &g_ZoomRequest};
alignas(16) HostVec4 g_PivotOut{};

HostVec4 Vec(float x, float y, float z, float w) { return HostVec4{x, y, z, w}; }

HostVec4 FetchTarget(const HostFrameInput& in) {
    g_TargetSource.Primary = Vec(in.TargetX, in.TargetY, in.TargetZ, 1.0f);
    g_TargetSource.Secondary = g_TargetSource.Primary;
    g_TargetSource.Far = g_TargetSource.Primary;
    return *HostTargetPosition(&g_TargetSource, &g_TargetOut);
}

}  // namespace

extern "C" HOST_CALL void HostCameraTickBody(HostCameraObject* camera, float deltaTime, HostFrameResult* result,
                                             const HostFrameInput* input) {
    static const HostFrameInput defaults{};
    const HostFrameInput& in = input ? *input : defaults;
    HostFrameResult scratch{};
    HostFrameResult& out = result ? *result : scratch;
    out.CollisionsReached = 0;
    out.HasLate = 0;
    out.HasTrack = 0;

    camera->Position = Vec(in.PosX, in.PosY, in.PosZ, 0.0f);
    camera->Pivot = Vec(in.PivotX, in.PivotY, in.PivotZ, 1.0f);
    camera->Pitch = in.Pitch;
    camera->Yaw = in.Yaw;
    camera->Distance = in.Distance;

    g_Lockon.CurrentTarget = in.Target ? &g_LockonTargetActor : nullptr;
    HostLockonState(&g_Lockon, deltaTime, nullptr, nullptr);

    if (in.Zoom) HostCameraZoom(&g_ZoomView, &g_ZoomRequest);

    g_HostCameraAnimState->AnimationFlag = in.Anim ? 1 : 0;
    g_HostCameraAnimState->DeathblowFlag = in.Deathblow ? 1 : 0;
    std::uint8_t animationFlag = 0, deathblowFlag = 0;
    std::uint32_t word0 = 0, word1 = 0;
    HostCameraAnim(&animationFlag, &word0, &deathblowFlag, &word1, nullptr, nullptr, nullptr);

    // A detour may scale the speeds in place, so they are not const. The step
    // stays at or above PivotInterp's minimum whatever dt the frame has: its
    // early return would skip the body, and this tick interpolates every frame.
    HostVec4 speeds = Vec(in.TrackX, in.TrackY, in.TrackZ, 0.0f);
    const HostPivotState pivotState{1.0f, 1.0f};
    const std::uint32_t pivotCalls = g_HostPivotInterp.Calls;
    HostPivotInterp(camera, &g_PivotOut, &pivotState, nullptr, nullptr, &speeds);
    if (g_HostPivotInterp.Calls != pivotCalls) {
        out.Track = g_HostPivotInterp.Speeds;
        out.HasTrack = 1;
    }

    out.Target = FetchTarget(in);

    g_HostCollisionHit = in.Hit ? 1 : 0;
    g_HostCollisionFraction = in.Fraction;
    for (std::uint32_t i = 0; i < in.Collisions; ++i) {
        HostVec4 probeEnd = camera->Position;
        probeEnd.W = 1.0f;
        float fraction = 1.0f;
        const std::uint32_t before = g_HostCollision.Calls;
        const bool hit = HostCollision(camera, i, nullptr, &probeEnd, in.Radius, nullptr, nullptr, &fraction);
        if (g_HostCollision.Calls != before) {
            if (out.CollisionsReached < 2) {
                out.Probe[out.CollisionsReached] = g_HostCollision.ProbeEnd;
                out.ProbeRadius[out.CollisionsReached] = g_HostCollision.Radius;
            }
            ++out.CollisionsReached;
        }
        if (i == 2 && hit) {
            // The game's own retraction: slide the camera toward the pivot.
            HostVec4& p = camera->Position;
            const HostVec4& v = camera->Pivot;
            p.X = v.X + (p.X - v.X) * fraction;
            p.Y = v.Y + (p.Y - v.Y) * fraction;
            p.Z = v.Z + (p.Z - v.Z) * fraction;
        }
    }

    if (in.LateTarget) {
        out.Late = FetchTarget(in);
        out.HasLate = 1;
    }

    if (in.Palanquin) HostPalanquin(&g_HostPalanquinObject, camera);

    camera->LockonFlag = in.Lockon ? 1 : 0;
}
