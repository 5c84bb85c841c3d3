// Waiting for the acknowledgements, and looking at the threads that have not
// come: one that cannot be held ends the attempt at once.
#include "platform/minhook/linux/hold_state.h"

#include <cerrno>

#include <sched.h>
#include <sys/syscall.h>

#include "platform/minhook/linux/proc_reader.h"

namespace camrig::mh::hold {

namespace {

std::uint64_t SignalSet(const char* field) {
    if (!field) return 0;
    while (*field == ' ' || *field == '\t') ++field;
    return ParseHex(field);
}

bool SignalBit(std::uint64_t set, int signal) { return (set >> (signal - 1)) & 1; }

std::uint64_t SignalMask(int signal) { return std::uint64_t{1} << (signal - 1); }

// A runtime that defers signals runs the program's handlers, ours among them,
// with every signal blocked that the C library lets a program block: that
// leaves out the cancellation mark. A program that blocks every signal
// itself shows the same set, so it only tells, of a thread the last hold
// held, that it is still on its way out of our handler.
bool IsRuntimeHandlerSet(std::uint64_t blocked) {
    if (!kSignalsDeferred) return false;
    const std::uint64_t never = SignalMask(SIGKILL) | SignalMask(SIGSTOP) | SignalMask(kHandlerMark) |
                                SignalMask(kHandlerMark + 1);
    return (blocked | never) == ~std::uint64_t{0} && (blocked & SignalMask(kHandlerMark)) == 0;
}

bool IsStopped(char state) { return state == 'T' || state == 't'; }

// Where a task stopped in user space, from the last field of its syscall
// file (the same for a task in a system call and one blocked outside one); 0
// when it is running or cannot be read.
std::uintptr_t UserPc(int tid) {
    char path[64];
    TaskFilePath(tid, "/syscall", path);
    char text[256];
    if (ReadProcFile(path, text, sizeof text) < 0) return 0;
    const char* last = nullptr;
    for (const char* c = text; *c; ++c) {
        if (*c == ' ') last = c;
    }
    if (!last || !StartsWith(last, " 0x")) return 0;
    const char* c = last + 3;
    return static_cast<std::uintptr_t>(ParseHex(c));
}

// Whether a task sleeps in vfork, or in a clone that shares memory like it:
// the first field of its syscall file is the call, the second its flags (for
// clone3, the address of its arguments, whose first field is the flags).
bool InVfork(int tid) {
    char path[64];
    TaskFilePath(tid, "/syscall", path);
    char text[256];
    if (ReadProcFile(path, text, sizeof text) < 0) return false;
    const char* c = text;
    const int call = ParseDecimal(c);
    if (call == SYS_vfork) return true;
    if (call != SYS_clone && call != SYS_clone3) return false;
    if (!StartsWith(c, " 0x")) return false;
    c += 3;
    std::uint64_t flags = ParseHex(c);
    if (call == SYS_clone3) {
        if (!FindReadable(static_cast<std::uintptr_t>(flags))) return false;
        flags = *reinterpret_cast<const std::uint64_t*>(static_cast<std::uintptr_t>(flags));
    }
    return (flags & CLONE_VFORK) != 0;
}

// The sanitizer runtime's own thread (see g_install.RuntimeCode).
bool IsRuntimeThread(int tid, const FTaskView& view) {
    if (!kSignalsDeferred || g_install.RuntimeCode.Begin == g_install.RuntimeCode.End || !view.SignalBlocked) return false;
    for (std::size_t i = 0; i < g_controller.RuntimeTidCount; ++i) {
        if (g_controller.RuntimeTids[i] == tid) return true;
    }
    if (view.State != 'S') return false;
    const std::uintptr_t pc = UserPc(tid);
    if (pc < g_install.RuntimeCode.Begin || pc >= g_install.RuntimeCode.End) return false;
    if (g_controller.RuntimeTidCount < kMaxRuntimeThreads) g_controller.RuntimeTids[g_controller.RuntimeTidCount++] = tid;
    return true;
}

enum class ESettled { No, All, Failed };

ESettled AllSettled(std::uint32_t gen) {
    const std::size_t count = g_shared.Count.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (g_controller.Settled[i]) continue;
        const std::uint8_t send = g_shared.Slots[i].Send.load();
        if (send == kRefused) {
            Fail(EHoldFailure::RequestRefused, g_shared.Slots[i].Tid.load());
            return ESettled::Failed;
        }
        if (send != kGoneAtSend && g_shared.Slots[i].Ack.load() != gen) return ESettled::No;
        g_controller.Settled[i] = true;
    }
    return ESettled::All;
}

// Looks at the threads that have not acknowledged yet.
bool InspectStragglers(std::uint32_t gen, double waited) {
    const bool giving_up = waited >= kGiveUpSeconds;
    const std::size_t count = g_shared.Count.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (g_controller.Settled[i] || g_shared.Slots[i].Ack.load() == gen) continue;
        const std::uint8_t send = g_shared.Slots[i].Send.load();
        if (send == kRefused) return Fail(EHoldFailure::RequestRefused, g_shared.Slots[i].Tid.load());
        if (send == kGoneAtSend) continue;
        const int tid = g_shared.Slots[i].Tid.load();
        // With this process's own id, "no such process" means the thread
        // has exited.
        if (RawSyscall(SYS_tgkill, g_controller.Pid, tid, 0) == -ESRCH) {
            Settle(i);
            continue;
        }
        const FTaskView view = ViewTask(tid);
        if (g_shared.Slots[i].Ack.load() == gen) continue;  // it came meanwhile
        if (view.Gone) {
            Settle(i);  // exiting: it runs no more code of its own
            continue;
        }
        if (IsRuntimeThread(tid, view)) {
            Settle(i);
            continue;
        }
        // The handler never sleeps before it acknowledges: a thread asleep
        // with its mask is elsewhere. The C library ends a thread with the
        // same mask, and such a thread may sleep there on the stack cache's
        // lock, which a held thread inside pthread_create has.
        const bool entering = view.InHoldHandler && view.State != 'S';
        if (view.SignalBlocked && (entering || (IsRuntimeHandlerSet(view.Blocked) && Leaving(tid)))) {
            // On its way into the handler or out of an earlier one, maybe
            // waiting for a processor there: waited for as any thread that
            // was signalled.
            if (giving_up) return Fail(EHoldFailure::ThreadUnresponsive, tid, view.State);
            continue;
        }
        if (view.SignalBlocked) {
            // Asleep with it blocked: nothing will bring it, unless it is a
            // thread being ended, which goes on once everyone runs again.
            // Running with it blocked may be a moment's mask (pthread_create,
            // a handler of its own, or a thread waiting for a processor
            // inside such a moment). Either way this attempt ends now and
            // lets everyone go, rather than keep the others held while it
            // waits.
            g_controller.RetrySoon = view.State != 'S' || view.InHoldHandler;
            Fail(EHoldFailure::ThreadRefuses, tid, view.State);
            HoldFailureDetail().Text(", blocked set ").Hex(view.Blocked, 16).Char(')');
            return false;
        }
        if (IsStopped(view.State)) return Fail(EHoldFailure::ThreadStopped, tid, view.State);
        if (view.State == 'D' && InVfork(tid)) {
            // Inside vfork no signal reaches it until its child execs or
            // exits, which may be seconds away. Nobody stays held for it:
            // this attempt ends now, and the hold is tried again for a
            // moment with everyone running. (Other uninterruptible sleeps
            // end on their own within moments and are waited for.)
            g_controller.RetrySoon = true;
            SetHoldFailure(EHoldFailure::ThreadUnreachable, tid);
            HoldFailureDetail().Text("thread ").Decimal(tid).Text(
                " waits in vfork for its child to exec or exit (state D)");
            return false;
        }
        if (!view.SignalPending) {
            if (kSignalsDeferred && view.State == 'S') {
                // Left asleep: where it sleeps keeps a retired trampoline
                // slot from being reused.
                const std::uintptr_t pc = UserPc(tid);
                g_shared.Slots[i].Ip.store(pc != 0 ? pc : kUnknownIp);
                Settle(i);
                continue;
            }
            // Taken but not acknowledged: the handler was entered by an old
            // request before the slots were filled, or is on its way. One
            // more request, never a pile.
            if (!g_controller.Resent[i] && send != kToSend) {
                g_controller.Resent[i] = true;
                if (SendRequest(i) == ESend::Refused) return Fail(EHoldFailure::RequestRefused, tid, view.State);
            }
        }
        if (giving_up) return Fail(EHoldFailure::ThreadUnresponsive, tid, view.State);
    }
    return true;
}

}  // namespace

// Records why the hold failed, in the words of this system: the hold
// signal, the thread's scheduler state.
bool Fail(EHoldFailure reason, int tid, char state) {
    SetHoldFailure(reason, tid);
    FDetail d = HoldFailureDetail();
    const char shown = state ? state : '?';
    switch (reason) {
    case EHoldFailure::ThreadListUnreadable:
        d.Text("cannot list this process's threads in /proc/self/task");
        break;
    case EHoldFailure::ThreadRefuses:
        d.Text("thread ").Decimal(tid).Text(" blocks the hold signal ").Decimal(g_install.Signal);
        d.Text(" (state ").Char(shown);  // the caller adds the blocked set
        break;
    case EHoldFailure::ThreadStopped:
        d.Text("thread ").Decimal(tid).Text(" is stopped (state ").Char(shown).Char(')');
        break;
    case EHoldFailure::ThreadUnresponsive:
        d.Text("thread ").Decimal(tid).Text(" did not stop for the hold signal ").Decimal(g_install.Signal);
        d.Text(" (state ").Char(shown).Char(')');
        break;
    case EHoldFailure::RequestRefused:
        d.Text("the hold signal ").Decimal(g_install.Signal).Text(" could not be queued for thread ").Decimal(tid);
        d.Text(" (too many pending signals)");
        break;
    case EHoldFailure::PlaceUnknown:
        d.Text("thread ").Decimal(tid).Text(" runs on a stack mapped while the hold began");
        break;
    default:
        break;
    }
    return false;
}

double SecondsSince(const timespec& t) {
    timespec now;
    RawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, Arg(&now));
    return static_cast<double>(now.tv_sec - t.tv_sec) + static_cast<double>(now.tv_nsec - t.tv_nsec) * 1e-9;
}

FTaskView ViewTask(int tid) {
    FTaskView view;
    char path[64];
    TaskFilePath(tid, "/status", path);
    char text[4096];
    if (const long error = ReadProcFile(path, text, sizeof text); error < 0) {
        view.Gone = error == -ENOENT || error == -ESRCH;
        return view;
    }
    if (const char* state = FindLine(text, "State:")) {
        while (*state == ' ' || *state == '\t') ++state;
        view.State = *state;
    }
    view.Gone = view.State == 'Z' || view.State == 'X';
    view.Blocked = SignalSet(FindLine(text, "SigBlk:"));
    view.SignalBlocked = SignalBit(view.Blocked, g_install.Signal);
    view.SignalPending = SignalBit(SignalSet(FindLine(text, "SigPnd:")), g_install.Signal);
    view.InHoldHandler = SignalBit(view.Blocked, kHandlerMark);
    return view;
}

void Settle(std::size_t slot) {
    g_controller.Settled[slot] = true;
    g_shared.Wanted.fetch_sub(1);
}

bool Leaving(int tid) {
    for (std::size_t i = 0; i < g_controller.LeavingCount; ++i) {
        if (g_controller.Leaving[i] == tid) return true;
    }
    return false;
}

bool WaitUntilHeld(std::uint32_t gen) {
    timespec start;
    RawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, Arg(&start));
    double next_inspection = kInspectSeconds;
    for (;;) {
        const std::uint32_t acked = g_shared.Acked.load();
        if (acked >= g_shared.Wanted.load()) {
            const ESettled settled = AllSettled(gen);
            if (settled == ESettled::Failed) return false;
            if (settled == ESettled::All) return true;
        }
        WaitBriefly(&g_shared.Acked, acked);
        const double waited = SecondsSince(start);
        if (waited < next_inspection) continue;
        next_inspection = waited + kInspectSeconds;
        if (!InspectStragglers(gen, waited)) return false;
    }
}

// Whether the process counts no thread beyond this one and those held now.
// Held threads are alive, so a count that equals them leaves nobody unknown;
// any other count (a thread exiting, one left asleep, one just started)
// means the task list is read again. The count costs a tenth of the list.
bool OnlyHeldThreadsLeft(std::uint32_t gen) {
    char text[4096];
    if (ReadProcFile("/proc/self/status", text, sizeof text) < 0) return false;
    const char* field = FindLine(text, "Threads:");
    if (!field) return false;
    while (*field == ' ' || *field == '\t') ++field;
    const std::size_t threads = static_cast<std::size_t>(ParseDecimal(field));
    std::size_t held = 0;
    const std::size_t count = g_shared.Count.load();
    for (std::size_t i = 0; i < count; ++i) held += g_shared.Slots[i].Ack.load() == gen;
    return threads == held + 1;
}

// Every held thread scans its stack within the readable ranges: one that
// stopped on a stack mapped after they were read needs them read again.
bool StacksKnown() {
    const std::size_t count = g_shared.Count.load();
    bool refreshed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uintptr_t sp = g_shared.Slots[i].Sp.load();
        if (g_shared.Slots[i].Ack.load() != g_shared.Gen.load() || FindReadable(sp)) continue;
        if (!refreshed) {
            refreshed = true;
            if (ReadReadableRanges() && FindReadable(sp)) continue;
        }
        return Fail(EHoldFailure::PlaceUnknown, g_shared.Slots[i].Tid.load());
    }
    return true;
}

}  // namespace camrig::mh::hold
