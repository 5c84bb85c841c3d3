// Where a function lies, as the module's unwind information tells: the
// extent searched for branches into a hook's patched bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/minhook/os.h"

namespace camrig::mh {

// How far around a target the neighbouring functions are searched too.
inline constexpr std::size_t kNeighbourReach = 2048;

// The unwind ranges of the function that holds address, followed by those of
// the functions that lie within `around` bytes of its ends. Empty when no
// unwind information covers address.
std::vector<FCodeRange> FunctionExtents(std::uintptr_t address, std::size_t around);

}  // namespace camrig::mh
