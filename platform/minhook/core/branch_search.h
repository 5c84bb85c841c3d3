// The search for code that reaches into a patch from beyond the function's
// neighbourhood. Compiled code branches into a function's first bytes only
// from the function's own parts: its body, the cold parts the compiler split
// off and placed anywhere in the module (each under unwind information of its
// own), and its jump tables. So the search starts from the function and its
// neighbours and follows their jumps out: every unwind range a jump lands in
// is searched too (a cold part, or a tail-called function), and every table
// the code addresses in one of the forms compilers emit is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/minhook/os.h"

namespace camrig::mh {

// The bytes a patch at Start covers: displaced whole instructions, then
// padding up to Patched. A branch may land on Start itself, nowhere else.
struct FPatchWindow {
    std::uintptr_t Start = 0;
    std::size_t Displaced = 0;
    std::size_t Patched = 0;
};

// How many ranges beyond the first ones are followed.
inline constexpr std::size_t kMaxFollowedRanges = 64;

// Searches `sources` (the function's extent and its neighbours', already
// searched for direct branches) for jumps out to other unwind ranges of the
// module, searched in turn, and for jump tables: 32-bit entries relative to
// a table whose address the code loads (lea r64, [rip + table]), 64-bit
// addresses of a table it indexes (jmp [table + index * 8]). Returns why the
// target is refused, or null.
const char* FindFarBranchesInto(const FModuleImage& image, const std::vector<FCodeRange>& sources,
                                const FPatchWindow& window);

}  // namespace camrig::mh
