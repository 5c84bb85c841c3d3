// Building the code that runs a hooked function's displaced first
// instructions elsewhere and then continues in the function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/minhook/os.h"

namespace camrig::mh {

// The jump written over the target: E9 and a 32-bit displacement.
inline constexpr std::size_t kPatchSize = 5;
// Covering 5 bytes takes at most 5 instructions, the last up to 15 bytes long.
inline constexpr std::size_t kMaxDisplacedInstructions = kPatchSize;
inline constexpr std::size_t kMaxDisplaced = kPatchSize - 1 + 15;
// Enough for the worst relocation of every displaced instruction and the jump back.
inline constexpr std::size_t kMaxTrampolineSize = 160;

// Where code that may branch into the target's first bytes lies: the
// function's own extent and its neighbours', from the unwind information.
// Count 0: nothing tells where the function ends.
struct FBranchSources {
    const FCodeRange* Ranges = nullptr;
    std::size_t Count = 0;
};

// What decoding the target's entry found; decides where the trampoline may lie.
struct FTargetPlan {
    std::size_t Displaced = 0;  // bytes of whole instructions taken from the target
    std::size_t Patched = 0;    // bytes the patch covers: Displaced, or kPatchSize over padding
    std::size_t Count = 0;      // instructions in the displaced bytes
    std::uint8_t Offsets[kMaxDisplacedInstructions + 1] = {};
    bool EndsFlow = false;  // the last displaced instruction never falls through
    // Trampoline memory must lie in [Lo, Hi] so every rel32 it needs reaches.
    std::uintptr_t Lo = 0;
    std::uintptr_t Hi = 0;
};

// A built trampoline and its instruction-boundary map: displaced
// instruction i starts at target + OldOffsets[i] and its copy at
// trampoline + NewOffsets[i]; index Count marks the end of both.
struct FTrampoline {
    std::size_t Size = 0;
    std::size_t Count = 0;
    std::uint8_t OldOffsets[kMaxDisplacedInstructions + 1] = {};
    std::uint8_t NewOffsets[kMaxDisplacedInstructions + 1] = {};
};

// Decodes the entry of the function at target, of which `readable` bytes may
// be read, and searches `sources` for branches into the bytes the patch
// would cover. Returns null when it can be hooked, else why not.
const char* PlanTarget(const std::uint8_t* target, std::size_t readable, const FBranchSources& sources,
                       FTargetPlan& plan);

// Writes the trampoline for a planned target into out (capacity bytes), to be
// run at run_address. Returns null on success, else why it cannot be built.
const char* BuildTrampoline(const std::uint8_t* target, const FTargetPlan& plan, std::uint8_t* out,
                            std::uintptr_t run_address, std::size_t capacity, FTrampoline& result);

}  // namespace camrig::mh
