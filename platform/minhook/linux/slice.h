// A thread's scheduler slice, shortened for the length of a hold. The fair
// scheduler lets a thread woken with a shorter slice than the running one's
// preempt it at once; otherwise it waits until the running thread has used
// up its slice (milliseconds). Kernels without that rule ignore the field.
// Raw system calls only: these run in the hold's signal handler.
#pragma once

#include <cstdint>

namespace camrig::mh {

// The kernel's sched_attr, as sched_getattr and sched_setattr take it.
struct FSchedSlice {
    std::uint32_t Size;
    std::uint32_t Policy;
    std::uint64_t Flags;
    std::int32_t Nice;
    std::uint32_t Priority;
    std::uint64_t Runtime;  // for the fair policies: the slice, in nanoseconds
    std::uint64_t Deadline;
    std::uint64_t Period;
    std::uint32_t UtilMin;
    std::uint32_t UtilMax;
};

// Gives the calling thread the shortest slice there is, if it runs under the
// normal policy; saved keeps what it had. False when nothing was changed.
bool ShortenSlice(FSchedSlice& saved);

// Puts back the slice ShortenSlice saved, with the thread's nice value and
// reset-on-fork flag as they were.
void RestoreSlice(const FSchedSlice& saved);

}  // namespace camrig::mh
