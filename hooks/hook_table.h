// The host functions the plug-in detours, how each is found, and the report of
// each detour's creation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hooks/byte_pattern.h"
#include "platform/minhook/minhook.h"

enum class EHookStatus : std::int32_t {
    SUCCESS = 0,
    PATTERN_NOT_FOUND = 1,
    NO_CALL_TARGET = 2,
    MINHOOK_ERROR = 3,
    // Found, but left alone: every other detour only works inside the frame
    // that CameraTick's detour opens and closes, and CameraTick is not hooked.
    NEEDS_CAMERA_TICK = 4,
};

struct FHookRecord {
    EHookStatus Status = EHookStatus::SUCCESS;
    MH_STATUS MinHookStatus = MH_OK;  // meaningful for MINHOOK_ERROR only
    void* Target = nullptr;
    std::string Name;
};

struct FHookPattern {
    const char* Name;
    const char* Text;
};

// The host code each row's pattern matches. CameraTick's pattern is the call
// site in the host's frame routine; its call instruction starts at element 14.
inline constexpr FHookPattern CameraTickPattern = {
    "CameraTick",
    "4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8 ??????00 48 8B 57 ?? 48 8B CF E8 ??????FF 48 8D 57 10 48 8D 4C 24 40 "
    "E8 ??????FF0F28 44 24 ?? 0F29 86 ????0000 0F28 44 24 ?? 0F29 86 ????0000 0F28 44 24 ?? 0F29 86 ????0000"};
inline constexpr FHookPattern TargetPositionPattern = {
    "TargetPosition", "0F10 41 10 4C 8B C2 8B 15 ???????? 85 D2 74 20 83 EA 01 74 14 83 FA 01 75 16 0F10 81 30100000"};
inline constexpr FHookPattern LockonStatePattern = {
    "LockonState",
    "48 8B C4 55 53 56 57 41 54 41 55 41 56 41 57 48 8D 6C 24 88 48 81 EC 78 01 00 00 48 C7 45 80 FE FF FF FF"};
inline constexpr FHookPattern PivotInterpPattern = {
    "PivotInterp",
    "48 83 EC 48 F3 41 0F10 60 04 F3 0F10 05 ???????? 0F2F C4 76 0E 0F57 C0 48 8B C2 0F29 02 48 83 C4 48"};
inline constexpr FHookPattern CameraAnimPattern = {
    "CameraAnim",
    "4C 8B 15 ???????? 41 0FB6 82 99000000 88 01 41 8B 82 88000000 89 02 41 0FB6 82 9A000000 41 88 00 41 8B 82 "
    "8C000000 41 89 01"};
inline constexpr FHookPattern CameraZoomPattern = {
    "CameraZoom",
    "48 89 5C 24 08 57 48 83 EC 20 48 8B 5A 08 48 8B FA 48 85 DB 0F84 9D000000 48 8B 49 10 E8 ???????? 84 C0"};
inline constexpr FHookPattern CollisionPattern = {
    "Collision",
    "48 8B C4 55 56 57 41 54 41 55 41 56 41 57 48 8D A8 18 FE FF FF 48 81 EC B0 02 00 00 48 C7 44 24 50 FE FF FF FF "
    "48 89 58 10 0F 29 70 B8 48 8B 05 ?? ?? ?? ?? 48 33 C4 48 89 85 90 01 00 00 4D 8B E9 4D 8B F8 89 54 24 44 48 89 "
    "4C 24 48 F3 0F 10 B5 10 02 00 00 4C 8B B5 18 02 00 00 4C 8B A5 20 02 00 00 48 8B B5 28 02 00 00"};
inline constexpr FHookPattern PalanquinPattern = {
    "Palanquin",
    "40 57 48 83 EC 30 48 C7 44 24 20 FE FF FF FF 48 89 5C 24 48 48 8B FA 48 8B D9 48 8B 01 FF 90 F8 02 00 00 48 85 "
    "C0"};

// Every row, in the order the installer works through them.
inline constexpr FHookPattern HookPatterns[] = {
    CameraTickPattern, TargetPositionPattern, LockonStatePattern, PivotInterpPattern,
    CameraAnimPattern, CameraZoomPattern,     CollisionPattern,   PalanquinPattern,
};
inline constexpr std::size_t HookRowCount = std::size(HookPatterns);

// Where CameraTick's call instruction (E8 and its displacement) sits in the
// call-site pattern; a pattern for that row must hold all five bytes.
inline constexpr std::size_t CameraTickCallElement = 14;

// What each row gives the player, in the player guide's words: the features
// it carries, and the sentence that says what stops working without it.
struct FHookRowFeatures {
    const char* Name;
    const char* Loss;
    std::array<const char*, 5> Features;  // unused entries are null
};

inline constexpr FHookRowFeatures HookRowFeatures[] = {
    {"CameraTick",
     "camrig no longer moves the camera at all; the game's own camera and its own wall handling stay",
     {"all camera movement"}},
    {"TargetPosition",
     "in lock-on, the offset no longer turns toward your target and the game's aim is no longer corrected for it "
     "(near-target-offset-adjust and dynamic-y-offset do nothing)",
     {"lock-on offset toward the target", "lock-on aim correction", "lock-on raise for higher enemies"}},
    {"LockonState",
     "tracking-speed-multiplier-lockon has no effect: tracking-speed-multiplier applies in lock-on too",
     {"lock-on tracking speed"}},
    {"PivotInterp", "both tracking-speed multipliers have no effect", {"tracking speeds"}},
    {"CameraAnim", "the offset no longer shrinks during camera animations or disappears during finishers",
     {"offset in camera animations", "offset off in finishers"}},
    {"CameraZoom", "the offset no longer shrinks while the camera zooms", {"offset while zooming"}},
    {"Collision",
     "camrig no longer moves the camera: no shoulder offset, no lock-on offset; the game's own camera and its own "
     "wall handling stay",
     {"shoulder offset", "lock-on offset", "wall slide-in and spring-back"}},
    {"Palanquin", "the offset stays on while you ride a palanquin instead of fading out", {"palanquin fade"}},
};
static_assert(std::size(HookRowFeatures) == HookRowCount);

// The row of that name in table order, in any letter case; HookRowCount when
// there is none.
std::size_t FindHookRow(std::string_view name);

// The guide's section that explains a missing row.
inline constexpr const char* HookGuideSection = "camrig-guide.txt, \"after a game update\"";

// Finds the first match of pattern, creates the hook there and reports it.
FHookRecord CreatePatternHook(const std::string& name, const BytePattern& pattern, void* detour, void** original);
// The same from the pattern's text. A text that does not parse is reported as
// the row's failure.
FHookRecord CreatePatternHook(const std::string& name, const std::string& text, void* detour, void** original);

// Creates the hook at a target already found, without a report line.
FHookRecord CreateHookAt(const std::string& name, void* target, void* detour, void** original);

// Writes the row's report line, then queues the enable of its target.
void ReportHook(const FHookRecord& record);

// After a row's failure line: one line saying what the player loses.
void ReportRowLoss(const std::string& name);

std::string HookStatusText(const FHookRecord& record);
