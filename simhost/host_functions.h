// The simulated host's own view of its camera code: its objects, its eight
// camera functions (machine code in host_functions.S and host_frame.S) and the
// records in which each function's body notes what it last received.
//
// Every function can be called on its own with the arguments documented here;
// the only other state is the globals below, all statically initialised.
// Records are plain memory written by the machine code: read them on the
// thread that made the calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"

#if defined(_WIN32)
#define HOST_CALL
#else
#define HOST_CALL CAMRIG_MS_ABI
#endif

struct alignas(16) HostVec4 {
    float X, Y, Z, W;
};

// The camera object, in the game's layout.
struct alignas(16) HostCameraObject {
    std::uint8_t Reserved0[0x40];
    HostVec4 Position;
    std::uint8_t Reserved1[0xB0 - 0x50];
    HostVec4 Pivot;
    std::uint8_t Reserved2[0x170 - 0xC0];
    float Pitch;
    float Yaw;
    std::uint8_t Reserved3[0x214 - 0x178];
    float Distance;
    std::uint8_t Reserved4[0x2A0 - 0x218];
    std::uint8_t LockonFlag;
    std::uint8_t Reserved5[0x2B0 - 0x2A1];
};
static_assert(offsetof(HostCameraObject, Position) == 0x40);
static_assert(offsetof(HostCameraObject, Pivot) == 0xB0);
static_assert(offsetof(HostCameraObject, Pitch) == 0x170);
static_assert(offsetof(HostCameraObject, Yaw) == 0x174);
static_assert(offsetof(HostCameraObject, Distance) == 0x214);
static_assert(offsetof(HostCameraObject, LockonFlag) == 0x2A0);

// The lock-on object.
struct HostLockonObject {
    std::uint8_t Reserved0[0x110];
    void* CurrentTarget;
};
static_assert(offsetof(HostLockonObject, CurrentTarget) == 0x110);

// What HostTargetPosition copies from (first argument).
struct alignas(16) HostTargetSource {
    std::uint8_t Reserved0[0x10];
    HostVec4 Primary;    // mode 0 (and any mode but 1 and 2)
    HostVec4 Secondary;  // mode 1
    std::uint8_t Reserved1[0x1030 - 0x30];
    HostVec4 Far;  // mode 2
};
static_assert(offsetof(HostTargetSource, Primary) == 0x10);
static_assert(offsetof(HostTargetSource, Secondary) == 0x20);
static_assert(offsetof(HostTargetSource, Far) == 0x1030);

// Third argument of HostPivotInterp.
struct HostPivotState {
    float Weight;
    float Step;  // compared with g_HostPivotInterpMinStep
};

// What HostCameraAnim copies out (through g_HostCameraAnimState).
struct HostAnimState {
    std::uint8_t Reserved0[0x88];
    std::uint32_t Word0;
    std::uint32_t Word1;
    std::uint8_t Reserved1[0x99 - 0x90];
    std::uint8_t AnimationFlag;
    std::uint8_t DeathblowFlag;
    std::uint8_t Reserved2[0xA0 - 0x9B];
};
static_assert(offsetof(HostAnimState, Word0) == 0x88);
static_assert(offsetof(HostAnimState, Word1) == 0x8C);
static_assert(offsetof(HostAnimState, AnimationFlag) == 0x99);
static_assert(offsetof(HostAnimState, DeathblowFlag) == 0x9A);

// Arguments of HostCameraZoom.
struct HostZoomView {
    std::uint8_t Reserved0[0x10];
    void* HelperArg;  // the zoom helper agrees to any non-null pointer
};
struct HostZoomRequest {
    std::uint8_t Reserved0[0x08];
    void* Target;  // null: nothing to zoom on
};
static_assert(offsetof(HostZoomView, HelperArg) == 0x10);
static_assert(offsetof(HostZoomRequest, Target) == 0x08);

// First argument of HostPalanquin: its method at vtable+0x2F8 returns Mount.
struct HostPalanquinObject {
    void* const* Vtable;
    void* Mount;
};

// ---------------------------------------------------------------------------
// Records: Calls counts the calls that reached the body; the other fields are
// those of the last such call.
// ---------------------------------------------------------------------------
struct HostCameraTickRecord {
    std::uint32_t Calls;
    float DeltaTime;
    void* Camera;
    void* Arg3;
    void* Arg4;
};
struct HostTargetPositionRecord {
    std::uint32_t Calls;
    std::int32_t Mode;
    void* Source;
    void* Out;
    void* Reserved;
};
struct HostLockonStateRecord {
    std::uint32_t Calls;
    float Arg2;
    void* Lockon;
    void* CurrentTarget;  // as read from the lock-on object
    void* Arg3;
    void* Arg4;
    void* Reserved;
};
struct HostPivotInterpRecord {
    std::uint32_t Calls;  // early returns (min step above state->Step) are not counted
    std::uint32_t Reserved0;
    void* Args[5];
    HostVec4* SpeedsPtr;
    std::uint64_t Reserved1;
    HostVec4 Speeds;  // *SpeedsPtr as the body read it
};
struct HostCameraAnimRecord {
    std::uint32_t Calls;
    std::uint8_t AnimationFlag;  // the values copied out
    std::uint8_t DeathblowFlag;
    std::uint8_t Reserved[2];
    void* Args[7];
};
struct HostCameraZoomRecord {
    std::uint32_t Calls;
    std::uint32_t Applied;
    void* Request;    // second argument
    void* HelperArg;  // what the helper was given (view->HelperArg)
    void* Target;     // request->Target
};
struct HostCollisionRecord {
    std::uint32_t Calls;
    std::uint32_t Index;  // second argument
    void* Arg1;
    void* Arg3;
    HostVec4* ProbeEndPtr;
    float Radius;
    std::uint32_t Reserved0;
    void* Arg6;
    void* Arg7;
    float* FractionPtr;
    HostVec4 ProbeEnd;  // *ProbeEndPtr as the body read it
};
struct HostPalanquinRecord {
    std::uint32_t Calls;
    std::uint32_t Reserved0;
    void* Object;
    void* Arg2;
    void* Result;
};

static_assert(offsetof(HostCameraTickRecord, Arg4) == 0x18 && sizeof(HostCameraTickRecord) == 0x20);
static_assert(offsetof(HostTargetPositionRecord, Out) == 0x10 && sizeof(HostTargetPositionRecord) <= 0x20);
static_assert(offsetof(HostLockonStateRecord, Arg4) == 0x20 && sizeof(HostLockonStateRecord) <= 0x30);
static_assert(offsetof(HostPivotInterpRecord, SpeedsPtr) == 0x30 && offsetof(HostPivotInterpRecord, Speeds) == 0x40);
static_assert(sizeof(HostPivotInterpRecord) == 0x50);
static_assert(offsetof(HostCameraAnimRecord, DeathblowFlag) == 0x05 && offsetof(HostCameraAnimRecord, Args) == 0x08);
static_assert(sizeof(HostCameraAnimRecord) == 0x40);
static_assert(offsetof(HostCameraZoomRecord, Target) == 0x18 && sizeof(HostCameraZoomRecord) == 0x20);
static_assert(offsetof(HostCollisionRecord, Radius) == 0x20 && offsetof(HostCollisionRecord, FractionPtr) == 0x38);
static_assert(offsetof(HostCollisionRecord, ProbeEnd) == 0x40 && sizeof(HostCollisionRecord) == 0x50);
static_assert(offsetof(HostPalanquinRecord, Result) == 0x18 && sizeof(HostPalanquinRecord) == 0x20);

// ---------------------------------------------------------------------------
// One frame (HostFrame): the tick's inputs and what the frame produced.
// ---------------------------------------------------------------------------

// One scenario row: what the host's own code does in that frame.
struct HostFrameInput {
    float Dt = 0.0166667f;
    float PosX = 0.0f, PosY = 1.5f, PosZ = -4.5f;
    float PivotX = 0.0f, PivotY = 1.5f, PivotZ = 0.0f;
    float Pitch = 0.0f, Yaw = 0.0f, Distance = 4.5f;
    bool Lockon = false;
    bool Target = false;
    float TargetX = 0.0f, TargetY = 0.0f, TargetZ = 0.0f;
    bool Zoom = false;
    bool Anim = false, Deathblow = false;
    bool Palanquin = false;
    std::uint32_t Collisions = 3;
    bool Hit = false;
    float Fraction = 1.0f;
    float Radius = 0.2f;
    float TrackX = 4.0f, TrackY = 6.0f, TrackZ = 4.0f;
    bool LateTarget = false;
    // The desktop in this frame, as the plug-in's key reads see it: the keys
    // held (bit k % 8 of byte k / 8 for virtual-key code k), the first
    // gamepad's buttons held, and whether the game's window has the focus.
    std::uint8_t KeysDown[32] = {};
    std::uint16_t PadButtons = 0;
    bool Focus = true;
};

struct alignas(16) HostFrameResult {
    HostVec4 Target;         // what the first TargetPosition call returned
    HostVec4 Late;           // what the late TargetPosition call returned
    HostVec4 Track;          // speeds the PivotInterp body received
    HostVec4 Probe[2];       // probe ends of the first two Collision calls that reached the body
    float ProbeRadius[2];
    std::uint32_t CollisionsReached;
    std::uint8_t HasLate;
    std::uint8_t HasTrack;
    std::uint8_t Reserved0[0x100 - 0x5E];
    HostVec4 Position;  // stored by HostFrame after the tick
    HostVec4 Pivot;
    HostVec4 Angles;  // Pitch, Yaw, Distance, LockonFlag
};
static_assert(offsetof(HostFrameResult, CollisionsReached) == 0x58);
static_assert(offsetof(HostFrameResult, Position) == 0x100);
static_assert(offsetof(HostFrameResult, Angles) == 0x120);

struct alignas(16) HostFrameContext {
    float DeltaTime;
    std::uint32_t Reserved0;
    HostCameraObject* Camera;
    HostVec4 Snapshot[3];  // scratch for HostFrame
    HostFrameResult* Result;
    const HostFrameInput* Input;
};
static_assert(offsetof(HostFrameContext, Camera) == 0x08);
static_assert(offsetof(HostFrameContext, Snapshot) == 0x10);
static_assert(offsetof(HostFrameContext, Result) == 0x40);
static_assert(offsetof(HostFrameContext, Input) == 0x48);

extern "C" {

// --- simhost_functions -----------------------------------------------------

// Copies the vector of source picked by g_HostTargetPositionMode to *out with
// w = 1 and returns out.
HOST_CALL HostVec4* HostTargetPosition(HostTargetSource* source, HostVec4* out);
// Returns lockon->CurrentTarget.
HOST_CALL void* HostLockonState(HostLockonObject* lockon, float arg2, void* arg3, void* arg4);
// out: 16-byte aligned, written only on the early return; state: non-null.
// Returns out.
HOST_CALL HostVec4* HostPivotInterp(void* arg1, HostVec4* out, const HostPivotState* state, void* arg4, void* arg5,
                                    const HostVec4* speeds);
// Copies g_HostCameraAnimState's flags and words out; returns Word1.
HOST_CALL std::uint64_t HostCameraAnim(std::uint8_t* animationFlag, std::uint32_t* word0, std::uint8_t* deathblowFlag,
                                       std::uint32_t* word1, void* arg5, void* arg6, void* arg7);
// Returns 1 when the zoom was applied (request->Target and view->HelperArg
// non-null), else 0.
HOST_CALL std::uint64_t HostCameraZoom(HostZoomView* view, HostZoomRequest* request);
// Reports g_HostCollisionHit; on a hit writes g_HostCollisionFraction to
// *fraction (when non-null).
HOST_CALL bool HostCollision(void* arg1, std::uint32_t index, void* arg3, HostVec4* probeEnd, float radius, void* arg6,
                             void* arg7, float* fraction);
// Calls object's method at vtable+0x2F8 and returns its result.
HOST_CALL void* HostPalanquin(HostPalanquinObject* object, void* arg2);

extern HostTargetPositionRecord g_HostTargetPosition;
extern HostLockonStateRecord g_HostLockonState;
extern HostPivotInterpRecord g_HostPivotInterp;
extern HostCameraAnimRecord g_HostCameraAnim;
extern HostCameraZoomRecord g_HostCameraZoom;
extern HostCollisionRecord g_HostCollision;
extern HostPalanquinRecord g_HostPalanquin;

extern std::int32_t g_HostTargetPositionMode;  // 0
extern float g_HostPivotInterpMinStep;         // 0.0
extern HostAnimState* g_HostCameraAnimState;   // &g_HostDefaultAnimState
extern HostAnimState g_HostDefaultAnimState;   // all zero
extern std::uint32_t g_HostCollisionHit;       // 0: no hit
extern float g_HostCollisionFraction;          // 1.0
extern std::uint64_t g_HostCollisionCookie;    // Collision's stack guard
extern HostPalanquinObject g_HostPalanquinObject;  // Mount = itself, so Palanquin returns non-null
extern void* const g_HostPalanquinVtable[];

// --- simhost_frame -----------------------------------------------------------

// One frame: HostCameraTick(frame->Camera, frame->DeltaTime, frame->Result,
// frame->Input), then the camera's Position, Pivot and angles into
// frame->Result. Camera and Result must be non-null.
HOST_CALL void HostFrame(HostFrameContext* frame);
// The camera tick: writes the camera from input and calls the seven functions
// in the frame protocol's order, noting what they gave into result. A null
// input plays the default row; a null result is not written.
HOST_CALL void HostCameraTick(HostCameraObject* camera, float deltaTime, HostFrameResult* result,
                              const HostFrameInput* input);
HOST_CALL void HostCameraTickBody(HostCameraObject* camera, float deltaTime, HostFrameResult* result,
                                  const HostFrameInput* input);

extern HostCameraTickRecord g_HostCameraTick;

}  // extern "C"

// Plays one frame of input on camera through HostFrame; returns its result.
HostFrameResult HostRunFrame(HostCameraObject& camera, const HostFrameInput& input);
