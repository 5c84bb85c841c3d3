#include "platform/minhook/linux/slice.h"

#include "platform/minhook/linux/raw_syscall.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace camrig::mh {
namespace {

constexpr std::uint64_t kResetOnFork = 0x01;
constexpr std::uint64_t kShortestSliceNs = 100000;

bool GetAttr(FSchedSlice& attr) {
    ZeroBytes(&attr, sizeof attr);
    return RawSyscall(SYS_sched_getattr, 0, Arg(&attr), sizeof attr, 0) == 0;
}

// The policy, nice value and reset-on-fork flag as saved; the utilisation
// clamps are left alone, since their flags are not passed.
bool SetSlice(FSchedSlice attr, std::uint64_t runtime) {
    attr.Size = sizeof attr;
    attr.Runtime = runtime;
    attr.Flags &= kResetOnFork;
    return RawSyscall(SYS_sched_setattr, 0, Arg(&attr), 0) == 0;
}

}  // namespace

bool ShortenSlice(FSchedSlice& saved) {
    if (!GetAttr(saved) || saved.Policy != SCHED_OTHER) return false;
    return saved.Runtime != kShortestSliceNs && SetSlice(saved, kShortestSliceNs);
}

void RestoreSlice(const FSchedSlice& saved) {
    // The kernel reports the default slice as if it had been chosen: back to
    // the default first, and to the saved figure only if that differs.
    if (!SetSlice(saved, 0)) return;
    FSchedSlice now;
    if (GetAttr(now) && now.Runtime != saved.Runtime) SetSlice(saved, saved.Runtime);
}

}  // namespace camrig::mh
