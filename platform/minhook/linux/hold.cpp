// The Linux thread hold behind os.h: one attempt after another, the release,
// and where the held threads stand. The phases are in hold_*.cpp; the state
// and how a hold works are in hold_state.h.
#include "platform/minhook/linux/hold_state.h"

#include <sys/syscall.h>

#include "platform/minhook/linux/engine_turn.h"

namespace camrig::mh::hold {

FInstallation g_install;
FShared g_shared;
FController g_controller;
FReadable g_readable;

namespace {

void FinishRelease(std::uint32_t gen) {
    g_shared.SendEnd.store(0);
    const std::size_t count = g_shared.Count.load();
    g_shared.WakeNext.store(0);
    g_shared.WakeEnd.store(count);
    g_shared.Gen.store(0);
    for (std::size_t slot = 0; slot < count; ++slot) g_shared.Slots[slot].Release.store(gen);
    // The controller goes on waking until every slot has been taken, so the
    // release never rests on a woken thread being quick to run.
    while (WakeNextSlot(gen)) {
    }
    // The fixup table belongs to the caller: wait until nobody reads it,
    // nor sends another request.
    for (;;) {
        const std::uint32_t inside = g_shared.Inside.load();
        if (inside == 0) break;
        WaitBriefly(&g_shared.Inside, inside);
    }
    UpdateOutstanding(gen);
    g_controller.LeavingCount = 0;
    for (std::size_t i = 0; kSignalsDeferred && i < g_shared.Count.load(); ++i) {
        if (g_shared.Slots[i].Ack.load() == gen) g_controller.Leaving[g_controller.LeavingCount++] = g_shared.Slots[i].Tid.load();
    }
    g_shared.Fixups.store(nullptr);
    g_shared.FixupCount.store(0);
    g_shared.Count.store(0);
}

// One attempt at holding every other thread.
bool HoldOnce(int self) {
    const std::uint32_t gen = ++g_controller.GenCounter == 0 ? ++g_controller.GenCounter : g_controller.GenCounter;
    g_shared.Count.store(0);
    g_shared.SendNext.store(0);
    g_shared.SendEnd.store(0);
    g_shared.Acked.store(0);
    g_shared.Wanted.store(0);
    g_shared.Fixups.store(nullptr);
    g_shared.FixupCount.store(0);
    g_controller.RetrySoon = false;
    g_shared.MainSlot.store(~std::size_t{0});
    g_shared.Gen.store(gen);
    // Threads may start threads until they are held: look again until
    // nobody new shows. A thread that cannot be held fails the whole
    // attempt, the others are let go at once.
    for (bool first = true;; first = false) {
        std::size_t added = 0;
        if (!SignalNewTasks(self, first, added) || !WaitUntilHeld(gen)) {
            FinishRelease(gen);
            return false;
        }
        if (added == 0 || OnlyHeldThreadsLeft(gen)) break;
    }
    if (!StacksKnown()) {
        FinishRelease(gen);
        return false;
    }
    return true;
}

bool HoldWithTurn() {
    g_controller.Pid = static_cast<pid_t>(RawSyscall(SYS_getpid));
    g_shared.Pid.store(g_controller.Pid);
    g_controller.Uid = static_cast<uid_t>(RawSyscall(SYS_getuid));
    const int self = static_cast<int>(RawSyscall(SYS_gettid));
    // Read while nothing is held yet; refreshed inside the hold only when a
    // held thread stands on a stack they do not cover.
    ReadReadableRanges();
    // A thread that runs with the signal blocked may unblock it a moment
    // later: tried again for a while, each attempt as short as the first
    // look at the stragglers, with everyone running in between.
    timespec first;
    RawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, Arg(&first));
    for (;;) {
        if (HoldOnce(self)) {
            ClearHoldFailure();
            return true;
        }
        if (!g_controller.RetrySoon || SecondsSince(first) >= kRetrySoonSeconds) return false;
        const timespec pause = {0, kRetryPauseNs};
        RawSyscall(SYS_nanosleep, Arg(&pause), 0);
    }
}

void GatherNestedContexts() {
    const std::uint32_t gen = g_shared.Gen.load();
    if (g_controller.NestedGen == gen) return;
    g_controller.NestedGen = gen;
    const std::size_t count = g_shared.Count.load();
    for (std::size_t i = 0; i < count; ++i) {
        g_controller.NestedCount[i] = 0;
        if (g_shared.Slots[i].Ack.load() != gen) continue;
        greg_t* nested[kMaxNestedFrames];
        const int found = FindInterruptedContexts(g_shared.Slots[i].Sp.load(), g_shared.Slots[i].Restorer.load(), nested);
        for (int k = 0; k < found; ++k) g_controller.NestedIp[i][k] = static_cast<std::uintptr_t>(*nested[k]);
        g_controller.NestedCount[i] = static_cast<std::uint8_t>(found);
    }
}

}  // namespace

}  // namespace camrig::mh::hold

namespace camrig::mh {

using namespace hold;

bool HoldThreads(const FCodeRange*, std::size_t) {
    // The record is per thread, and its first use on a thread may allocate:
    // touched here, while nobody is held yet.
    ClearHoldFailure();
    if (!g_install.Installed) {
        SetHoldFailure(EHoldFailure::SetupFailed);
        HoldFailureDetail().Text("cannot install the handler of the hold signal ").Decimal(g_install.Signal);
        return false;
    }
    // A handler installed over ours would leave every thread running.
    struct sigaction current;
    if (sigaction(g_install.Signal, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
        current.sa_sigaction != HoldHandler) {
        const auto other = (current.sa_flags & SA_SIGINFO) ? reinterpret_cast<std::uintptr_t>(current.sa_sigaction)
                                                            : reinterpret_cast<std::uintptr_t>(current.sa_handler);
        SetHoldFailure(EHoldFailure::TakenOver);
        HoldFailureDetail()
            .Text("the handler of the hold signal ")
            .Decimal(g_install.Signal)
            .Text(" was replaced by another one (0x")
            .Hex(other)
            .Text("); set CAMRIG_HOLD_SIGNAL to a signal the host leaves alone");
        return false;
    }
    // One engine of this process holds at a time.
    const ETurn turn = TakeEngineTurn(kTurnSeconds);
    if (turn == ETurn::Busy) return Fail(EHoldFailure::EngineBusy);
    if (HoldWithTurn()) return true;
    GiveEngineTurn();
    return false;
}

bool AnyHeldThreadIn(std::uintptr_t begin, std::uintptr_t end) {
    GatherNestedContexts();
    const std::size_t count = g_shared.Count.load();
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint8_t k = 0; k < g_controller.NestedCount[i]; ++k) {
            if (g_controller.NestedIp[i][k] >= begin && g_controller.NestedIp[i][k] < end) return true;
        }
        const std::uintptr_t ip = g_shared.Slots[i].Ip.load();
        if (ip == kUnknownIp || (ip >= begin && ip < end)) return true;
    }
    return false;
}

// Each held thread applies the table to itself in the handler on its way
// out, so the table is needed only at the release.
bool HoldThreads(const FCodeRange* changing, std::size_t count, const FIpFixup*, std::size_t) {
    return HoldThreads(changing, count);
}

void ReleaseThreads(const FIpFixup* fixups, std::size_t count) {
    const std::uint32_t gen = g_shared.Gen.load();
    if (gen == 0) return;
    g_shared.Fixups.store(fixups);
    g_shared.FixupCount.store(fixups ? count : 0);
    FinishRelease(gen);
    GiveEngineTurn();
}

}  // namespace camrig::mh
