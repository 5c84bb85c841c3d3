// Targets refused where returns are checked against a shadow stack.
#pragma once

#include <cstdint>

#include "platform/minhook/core/trampoline.h"

namespace camrig::mh {

// Null when the planned target may be hooked with shadow stacks on or off
// as given; else why not: a trampoline runs a displaced call as a push and a
// jump, whose return the shadow stack has no entry for.
const char* ShadowStackRefusal(const std::uint8_t* target, const FTargetPlan& plan, bool shadow_stacks);

}  // namespace camrig::mh
