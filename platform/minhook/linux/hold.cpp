// Linux side of the hook engine's thread hold: a real-time signal that parks
// every other thread in a futex wait while code is rewritten (its effects on
// the other threads are listed in minhook.h). It lives apart from the memory
// side (os_linux_memory.cpp) because its code runs in signal handlers and
// while other threads are stopped, maybe holding locks of the C library: it
// reads /proc with raw system calls into fixed buffers and keeps its own list
// of readable ranges rather than share the allocating maps reader.
#include "platform/minhook/os.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/compiler.h"
#include "platform/minhook/hold_failure.h"
#include "platform/minhook/linux/engine_turn.h"
#include "platform/minhook/linux/proc_reader.h"
#include "platform/minhook/linux/raw_syscall.h"
#include "platform/minhook/linux/slice.h"

namespace camrig::mh {
namespace {

// How a hold works. The controller (the thread inside the engine) lists the
// tasks of /proc/self/task. Each thread gets one request, queued with
// rt_tgsigqueueinfo and tagged so the handler can tell it from the host's own
// uses of the signal, which go on to the handler the host had installed. A
// thread that did not take an earlier request has its status read first, and
// while that request is still pending it gets no second one, so they never
// pile up. A thread that still has not come after a couple of milliseconds is
// looked at again: one that blocks the signal or is stopped fails the hold,
// and everyone is let go at once. Whether such a thread stays asleep
// meanwhile cannot be known (a nap, a timed wait, a debugger's continue all
// end without notice), so it is never guessed. One that blocks the signal
// while running may be inside a moment's mask (pthread_create, a handler of
// its own), so the hold is tried again for a few tens of milliseconds, every
// thread running between the attempts. Each handler records where its thread
// stopped, acknowledges and parks on a futex; the last acknowledgement wakes
// the controller. The task list is read again until it shows nobody new
// (threads may start threads until they are held). One futex broadcast
// releases everyone; each thread then
// moves its own instruction pointer, and those saved in the signal frames of
// handlers it was running when the request came, off rewritten bytes.
//
// Stopping threads with ptrace from a helper process would hold even a thread
// that blocks every signal, but it needs a second process allowed to trace
// this one (refused under common Yama and container settings, impossible while
// a debugger is attached) and its own restart rules for interrupted system
// calls. Refusing such a thread at once is the behaviour that works
// everywhere; the reason is kept in the hold-failure record.

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
    return RawSyscall(SYS_futex, Arg(reinterpret_cast<std::uint32_t*>(word)), op, value, Arg(timeout));
}

void WakeAll(std::atomic<std::uint32_t>* word) { Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

// Waits while *word == seen, at most about a millisecond.
void WaitBriefly(std::atomic<std::uint32_t>* word, std::uint32_t seen) {
    const timespec ms = {0, 1000000};
    Futex(word, FUTEX_WAIT_PRIVATE, seen, &ms);
}

// A store to code on one processor reaches another's instruction stream only
// after that processor serialises; a held thread does so on its way out of
// the hold, before it can run the rewritten bytes. cpuid is the instruction
// every x86-64 has for it, and it is safe in a signal handler.
void SerializeInstructionStream() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    asm volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d) : : "memory");
}

constexpr std::size_t kMaxThreads = 8192;
// The C library's thread-cancellation signal. No mask the library sets ever
// blocks it, so the hold's handler blocks it too: a thread whose blocked set
// has it is in that handler, from the moment the kernel delivers the request
// until the return from the handler is complete.
constexpr int kHandlerMark = 32;
// The upper half of a hold request's value; the lower half is the slot of
// the thread it was sent to.
constexpr std::uint64_t kRequestTag = 0x63616D72ULL << 32;
// Signal frames of interrupted handlers looked for on one held thread, and
// how far above the interrupted stack pointer.
constexpr int kMaxNestedFrames = 8;
constexpr std::uintptr_t kFrameScanBytes = 64 * 1024;

// Chosen at installation.
int g_signal = 0;
struct sigaction g_previous_action;
bool g_installed = false;

// Shared between the controller and the signal handlers; atomics only, apart
// from the readable ranges, which change only while no thread is held.
std::atomic<std::uint32_t> g_hold_gen{0};     // non-zero while a hold is on
std::atomic<std::uint32_t> g_acked{0};        // acknowledgements of this hold
std::atomic<std::uint32_t> g_wanted{0};       // the count that wakes the controller
std::atomic<std::uint32_t> g_inside{0};       // handlers busy with a request
std::atomic<int> g_slot_tid[kMaxThreads];
std::atomic<std::uint32_t> g_slot_ack[kMaxThreads];
std::atomic<std::uintptr_t> g_slot_ip[kMaxThreads];  // where the held thread stopped
std::atomic<std::uintptr_t> g_slot_sp[kMaxThreads];
std::atomic<std::uintptr_t> g_slot_restorer[kMaxThreads];  // the return address of its handler's frame
std::atomic<std::size_t> g_slot_count{0};
// Requests go out from the controller and from every thread that has just
// been held, each taking the next slot. Sending is the slow part of a hold,
// but the kernel delivers a process's signals one at a time under one lock:
// more senders than one per held thread only contend for it (measured).
enum ESendState : std::uint8_t { kToSend, kPendingAlready, kSent, kGoneAtSend, kRefused };
std::atomic<std::uint8_t> g_slot_send[kMaxThreads];
std::atomic<std::size_t> g_send_next{0};
std::atomic<std::size_t> g_send_end{0};
constexpr int kSendsPerHeldThread = 1;
// The controller sends for a millisecond or more. A thread woken on its
// processor meanwhile (a frame thread whose timer expired) would wait until
// it stops, so every few requests it steps aside.
constexpr std::size_t kSendsBetweenYields = 8;
// The release spreads the same way: each held thread waits on a word of its
// own, and the controller and every thread woken wake the next slots, one
// taken at a time so that a waker the scheduler puts aside strands nobody.
// Own words keep the wakers off one another's futex queue.
std::atomic<std::uint32_t> g_slot_release[kMaxThreads];  // the generation its thread may leave
std::atomic<std::size_t> g_wake_next{0};
std::atomic<std::size_t> g_wake_end{0};
// The process's first thread, when held: its slot is woken first, the
// others follow in order.
std::atomic<std::size_t> g_main_slot{~std::size_t{0}};
constexpr int kWakesPerThread = 8;
std::atomic<const FIpFixup*> g_fixups{nullptr};
std::atomic<std::size_t> g_fixup_count{0};

struct FRange {
    std::uintptr_t Begin;
    std::uintptr_t End;
};
constexpr std::size_t kMaxReadable = 32768;
FRange g_readable[kMaxReadable];
std::size_t g_readable_count = 0;

// The process id of the hold on, read at every hold: a forked child has an
// id of its own.
std::atomic<pid_t> g_hold_pid{0};

// Controller-only bookkeeping.
std::uint32_t g_gen_counter = 0;
pid_t g_pid = 0;
uid_t g_uid = 0;
bool g_slot_settled[kMaxThreads];  // acknowledged or gone
bool g_slot_resent[kMaxThreads];
// Threads sent a request that they did not acknowledge: it may still be
// pending. Only these have their status read before they are sent another.
int g_outstanding[kMaxThreads];
std::size_t g_outstanding_count = 0;
// The last attempt failed on a thread that may take the signal a moment
// later: one that ran with it blocked, or one asleep where no signal reaches.
bool g_retry_soon = false;
// The threads the last hold held (kept where signals are deferred): the
// runtime restores a thread's own mask only after our handler has returned.
int g_leaving[kMaxThreads];
std::size_t g_leaving_count = 0;

// Sanitizer runtimes that defer signals take the request into a queue of
// their own and run the handler at their next safe point: such a thread shows
// no pending signal while it sleeps, and runs none of the program's code
// before it reaches the handler.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsDeferred = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSignalsDeferred = true;
#else
constexpr bool kSignalsDeferred = false;
#endif
#else
constexpr bool kSignalsDeferred = false;
#endif
// Such a runtime also keeps a thread of its own, asleep with every signal
// blocked and never running the program's code. Its code: the executable
// segment of the module that defines sigaction, which the runtime intercepts.
FRange g_runtime_code = {0, 0};
// Its threads once recognised, asleep in that code: they stay exempt while
// they run for a moment, when nothing tells where they are.
constexpr std::size_t kMaxRuntimeThreads = 4;
int g_runtime_tids[kMaxRuntimeThreads];
std::size_t g_runtime_tid_count = 0;
// A thread left asleep whose place is unknown: it may be anywhere.
constexpr std::uintptr_t kUnknownIp = ~std::uintptr_t{0};

// Records why the hold failed, in the words of this system: the hold
// signal, the thread's scheduler state.
bool Fail(EHoldFailure reason, int tid = 0, char state = 0) {
    SetHoldFailure(reason, tid);
    FDetail d = HoldFailureDetail();
    const char shown = state ? state : '?';
    switch (reason) {
    case EHoldFailure::ThreadListUnreadable:
        d.Text("cannot list this process's threads in /proc/self/task");
        break;
    case EHoldFailure::ThreadRefuses:
        d.Text("thread ").Decimal(tid).Text(" blocks the hold signal ").Decimal(g_signal);
        d.Text(" (state ").Char(shown);  // the caller adds the blocked set
        break;
    case EHoldFailure::ThreadStopped:
        d.Text("thread ").Decimal(tid).Text(" is stopped (state ").Char(shown).Char(')');
        break;
    case EHoldFailure::ThreadUnresponsive:
        d.Text("thread ").Decimal(tid).Text(" did not stop for the hold signal ").Decimal(g_signal);
        d.Text(" (state ").Char(shown).Char(')');
        break;
    case EHoldFailure::RequestRefused:
        d.Text("the hold signal ").Decimal(g_signal).Text(" could not be queued for thread ").Decimal(tid);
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

bool IsHoldRequest(const siginfo_t* info) {
    if (!info || info->si_code != SI_QUEUE) return false;
    const auto value = reinterpret_cast<std::uint64_t>(info->si_value.sival_ptr);
    return (value & ~0xFFFFFFFFULL) == kRequestTag && info->si_pid == g_hold_pid.load();
}

// Everything that is not a hold request goes where it went before the engine
// was installed. The host handler's own mask is not applied: this handler
// already runs with every signal blocked.
void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous_action;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == SIG_DFL) {
        // The default for a real-time signal ends the process; let it, once
        // this handler has returned and the signal is no longer blocked.
        struct sigaction fallback;
        std::memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        RawSyscall(SYS_tgkill, RawSyscall(SYS_getpid), RawSyscall(SYS_gettid), signal);
        return;
    }
    previous.sa_handler(signal);
}

constexpr std::size_t kNoSlot = ~std::size_t{0};

std::size_t FindSlot(const siginfo_t* info) {
    const int tid = static_cast<int>(RawSyscall(SYS_gettid));
    const std::size_t count = g_slot_count.load();
    const auto hint = static_cast<std::size_t>(reinterpret_cast<std::uint64_t>(info->si_value.sival_ptr) & 0xFFFFFFFFULL);
    if (hint < count && g_slot_tid[hint].load() == tid) return hint;
    // A request left over from an earlier hold names an old slot.
    for (std::size_t i = 0; i < count; ++i) {
        if (g_slot_tid[i].load() == tid) return i;
    }
    return kNoSlot;
}

const FRange* FindReadable(std::uintptr_t address) {
    std::size_t lo = 0, hi = g_readable_count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (g_readable[mid].End <= address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < g_readable_count && g_readable[lo].Begin <= address ? &g_readable[lo] : nullptr;
}

// Signal frames above the interrupted stack pointer: each begins with the
// restorer's address (the same one this handler's own frame begins with)
// followed by the context the kernel saved, whose floating-point state lies
// just above it. Collects where each saved instruction pointer sits. The
// stacks hold other functions' frames, which the sanitizers guard.
CAMRIG_NO_SANITIZE_MEMORY
int FindInterruptedContexts(std::uintptr_t sp, std::uintptr_t restorer, greg_t** rips) {
    int found = 0;
    auto cursor = sp;
    while (found < kMaxNestedFrames) {
        const FRange* range = FindReadable(cursor);
        if (!range) break;
        const std::uintptr_t end = std::min(range->End, cursor + kFrameScanBytes);
        std::uintptr_t next = 0;
        for (std::uintptr_t at = (cursor + 7) & ~std::uintptr_t{7}; at + 8 + sizeof(ucontext_t) <= end; at += 8) {
            if (*reinterpret_cast<const std::uintptr_t*>(at) != restorer) continue;
            auto* saved = reinterpret_cast<ucontext_t*>(at + 8);
            const auto fp = reinterpret_cast<std::uintptr_t>(saved->uc_mcontext.fpregs);
            if (fp != 0 && (fp <= at || fp >= at + kFrameScanBytes)) continue;
            rips[found++] = &saved->uc_mcontext.gregs[REG_RIP];
            next = static_cast<std::uintptr_t>(saved->uc_mcontext.gregs[REG_RSP]);
            // The interrupted code's stack lies above its frame, or on
            // another stack altogether (the handler ran on its own).
            if (next >= cursor && next <= at) next = 0;
            break;
        }
        if (next == 0) break;
        cursor = next;
    }
    return found;
}

void MoveOffRewrittenBytes(greg_t& ip, const FIpFixup* table, std::size_t entries) {
    for (std::size_t i = 0; i < entries; ++i) {
        if (static_cast<std::uintptr_t>(ip) == table[i].From) {
            ip = static_cast<greg_t>(table[i].To);
            return;
        }
    }
}

bool TakeSlotToSend(std::size_t& slot);
void SendSlot(std::size_t slot);

// Wakes the thread of the next slot not taken yet; false once every slot
// has been. Its word is already set: a thread that comes to wait only now
// does not wait at all.
bool WakeNextSlot(std::uint32_t gen) {
    const std::size_t k = g_wake_next.fetch_add(1);
    const std::size_t end = g_wake_end.load();
    if (k >= end) return false;
    const std::size_t first = g_main_slot.load();
    const std::size_t slot = first >= end ? k : k == 0 ? first : k - 1 + (k - 1 >= first ? 1 : 0);
    if (g_slot_ack[slot].load() == gen) Futex(&g_slot_release[slot], FUTEX_WAKE_PRIVATE, 1, nullptr);
    return true;
}

void ParkUntilReleased(std::size_t slot, std::uint32_t gen, ucontext_t& context, std::uintptr_t restorer) {
    auto& gregs = context.uc_mcontext.gregs;
    g_slot_ip[slot].store(static_cast<std::uintptr_t>(gregs[REG_RIP]));
    g_slot_sp[slot].store(static_cast<std::uintptr_t>(gregs[REG_RSP]));
    g_slot_restorer[slot].store(restorer);
    g_slot_ack[slot].store(gen);
    if (g_acked.fetch_add(1) + 1 >= g_wanted.load()) WakeAll(&g_acked);
    std::size_t next = 0;
    for (int i = 0; i < kSendsPerHeldThread && TakeSlotToSend(next); ++i) SendSlot(next);
    // Released all at once, the held threads land on processors where
    // threads that spin run out their slices first: one woken behind such a
    // thread waited up to 6 ms. A short slice lets it preempt on wake-up.
    FSchedSlice slice;
    const bool shortened = ShortenSlice(slice);
    for (;;) {
        const std::uint32_t released = g_slot_release[slot].load();
        if (released == gen) break;
        Futex(&g_slot_release[slot], FUTEX_WAIT_PRIVATE, released, nullptr);
    }
    // Its own slice back first: a thread it wakes onto its processor then
    // has the shorter one and runs at once, even if this one spins on.
    if (shortened) RestoreSlice(slice);
    for (int i = 0; i < kWakesPerThread && WakeNextSlot(gen); ++i) {
    }
    SerializeInstructionStream();
    const FIpFixup* table = g_fixups.load();
    const std::size_t entries = g_fixup_count.load();
    if (!table || entries == 0) return;
    MoveOffRewrittenBytes(gregs[REG_RIP], table, entries);
    greg_t* nested[kMaxNestedFrames];
    const int count = FindInterruptedContexts(static_cast<std::uintptr_t>(gregs[REG_RSP]), restorer, nested);
    for (int i = 0; i < count; ++i) MoveOffRewrittenBytes(*nested[i], table, entries);
}

void HoldHandler(int signal, siginfo_t* info, void* raw_context) {
    if (!IsHoldRequest(info)) {
        ForwardToPrevious(signal, info, raw_context);
        return;
    }
    g_inside.fetch_add(1);
    const std::uint32_t gen = g_hold_gen.load();
    if (gen != 0 && raw_context) {
        const std::size_t slot = FindSlot(info);
        if (slot != kNoSlot && g_slot_ack[slot].load() != gen) {
            // This handler's own frame begins with the restorer's address,
            // just below the context.
            const auto restorer = *(reinterpret_cast<const std::uintptr_t*>(raw_context) - 1);
            ParkUntilReleased(slot, gen, *static_cast<ucontext_t*>(raw_context), restorer);
        }
    }
    if (g_inside.fetch_sub(1) == 1) WakeAll(&g_inside);
}

double SecondsSince(const timespec& t) {
    timespec now;
    RawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, Arg(&now));
    return static_cast<double>(now.tv_sec - t.tv_sec) + static_cast<double>(now.tv_nsec - t.tv_nsec) * 1e-9;
}

// A thread that has not acknowledged for this long is looked at again.
constexpr double kInspectSeconds = 0.002;
// One that takes signals and still has not come is waited for up to this:
// it is runnable and merely waiting for a processor, or in an uninterruptible
// sleep that ends before it returns to its own code (but for vfork's).
constexpr double kGiveUpSeconds = 1.0;
// How long a hold keeps being tried while a thread runs with the signal
// blocked, or waits in vfork; between attempts nobody is held.
constexpr double kRetrySoonSeconds = 0.02;
// The pause between such attempts.
constexpr long kRetryPauseNs = 1000000;
// How long another engine of this process may keep its turn before a hold
// or an installation here gives up: its holds give up well before.
constexpr double kTurnSeconds = 5.0;

// Raw system calls from here on, into the callers' buffers: threads may
// already be held while they hold locks of the C library.

// Refills the readable ranges from /proc/self/maps, adjacent ones merged.
bool ReadReadableRanges() {
    static char buffer[64 * 1024];
    std::size_t count = 0;
    const bool ok = ForEachMapping(buffer, sizeof buffer, [&](const FMapsLine& m) {
        if (!m.Read) return;
        if (count > 0 && g_readable[count - 1].End == m.Begin) {
            g_readable[count - 1].End = m.End;
        } else if (count < kMaxReadable) {
            g_readable[count++] = {m.Begin, m.End};
        }
    });
    g_readable_count = count;
    return ok;
}

struct FDirent64 {
    std::uint64_t Ino;
    std::int64_t Off;
    unsigned short Reclen;
    unsigned char Type;
    char Name[1];
};

bool KnownTid(int tid, std::size_t count);

bool Outstanding(int tid) {
    for (std::size_t i = 0; i < g_outstanding_count; ++i) {
        if (g_outstanding[i] == tid) return true;
    }
    return false;
}

// After a hold: the threads sent a request they did not take for it, and
// the earlier ones this hold did not get to.
void UpdateOutstanding(std::uint32_t gen) {
    const std::size_t count = g_slot_count.load();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < g_outstanding_count; ++i) {
        if (!KnownTid(g_outstanding[i], count)) g_outstanding[kept++] = g_outstanding[i];
    }
    for (std::size_t i = 0; i < count && kept < kMaxThreads; ++i) {
        const bool taken = g_slot_ack[i].load() == gen;
        const std::uint8_t send = g_slot_send[i].load();
        if (!taken && (send == kSent || send == kPendingAlready)) g_outstanding[kept++] = g_slot_tid[i].load();
    }
    g_outstanding_count = kept;
}

bool KnownTid(int tid, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (g_slot_tid[i].load(std::memory_order_relaxed) == tid) return true;
    }
    return false;
}

// What /proc tells about a task.
struct FTaskView {
    bool Gone = false;
    char State = '?';
    bool SignalBlocked = false;
    bool SignalPending = false;  // a request already on its way to it
    bool InHoldHandler = false;  // blocks what only the hold's handler blocks
    std::uint64_t Blocked = 0;   // the blocked set, bit N-1 for signal N
};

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
    view.SignalBlocked = SignalBit(view.Blocked, g_signal);
    view.SignalPending = SignalBit(SignalSet(FindLine(text, "SigPnd:")), g_signal);
    view.InHoldHandler = SignalBit(view.Blocked, kHandlerMark);
    return view;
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

// The sanitizer runtime's own thread (see g_runtime_code).
bool IsRuntimeThread(int tid, const FTaskView& view) {
    if (!kSignalsDeferred || g_runtime_code.Begin == g_runtime_code.End || !view.SignalBlocked) return false;
    for (std::size_t i = 0; i < g_runtime_tid_count; ++i) {
        if (g_runtime_tids[i] == tid) return true;
    }
    if (view.State != 'S') return false;
    const std::uintptr_t pc = UserPc(tid);
    if (pc < g_runtime_code.Begin || pc >= g_runtime_code.End) return false;
    if (g_runtime_tid_count < kMaxRuntimeThreads) g_runtime_tids[g_runtime_tid_count++] = tid;
    return true;
}

enum class ESend { Sent, Gone, Refused };

ESend SendRequest(std::size_t slot) {
    siginfo_t info;
    ZeroBytes(&info, sizeof info);
    info.si_signo = g_signal;
    info.si_code = SI_QUEUE;
    info.si_pid = g_pid;
    info.si_uid = g_uid;
    info.si_value.sival_ptr = reinterpret_cast<void*>(kRequestTag | slot);
    const int tid = g_slot_tid[slot].load();
    const long sent = RawSyscall(SYS_rt_tgsigqueueinfo, g_pid, tid, g_signal, Arg(&info));
    if (sent == 0) return ESend::Sent;
    return sent == -ESRCH ? ESend::Gone : ESend::Refused;
}

void SendSlot(std::size_t slot) {
    if (g_slot_send[slot].load() != kToSend) return;
    switch (SendRequest(slot)) {
    case ESend::Sent:
        g_slot_send[slot].store(kSent);
        break;
    case ESend::Gone:
        g_slot_send[slot].store(kGoneAtSend);
        g_wanted.fetch_sub(1);
        break;
    case ESend::Refused:
        g_slot_send[slot].store(kRefused);
        break;
    }
}

bool TakeSlotToSend(std::size_t& slot) {
    std::size_t next = g_send_next.load();
    do {
        if (next >= g_send_end.load()) return false;
    } while (!g_send_next.compare_exchange_weak(next, next + 1));
    slot = next;
    return true;
}

void Settle(std::size_t slot) {
    g_slot_settled[slot] = true;
    g_wanted.fetch_sub(1);
}

// Puts a task into the next slot, unless it has just exited; false with the
// failure recorded when no slot is left.
bool AddSlot(int tid, std::size_t& count) {
    FTaskView view;
    if (Outstanding(tid)) {
        view = ViewTask(tid);
        if (view.Gone) return true;
    }
    if (count == kMaxThreads) return Fail(EHoldFailure::TooManyThreads);
    g_slot_tid[count].store(tid);
    g_slot_ack[count].store(0);
    g_slot_ip[count].store(0);
    g_slot_settled[count] = false;
    g_slot_resent[count] = false;
    // One already on its way is not queued again: requests would pile up to
    // the limit of pending signals.
    g_slot_send[count].store(view.SignalPending ? kPendingAlready : kToSend);
    ++count;
    return true;
}

// Adds the tasks not known yet and signals them. False with the failure
// recorded when one of them cannot be held; added says how many are new.
// The process's first thread comes last: in a game it runs the frames, so
// its request goes out last and, at the release, it is let go first.
bool SignalNewTasks(int self, bool first, std::size_t& added) {
    added = 0;
    const long fd = RawSyscall(SYS_openat, AT_FDCWD, Arg("/proc/self/task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(EHoldFailure::ThreadListUnreadable);
    const std::size_t before = g_slot_count.load();
    std::size_t count = before;
    bool saw_self = false;
    bool main_is_new = false;
    bool ok = true;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = RawSyscall(SYS_getdents64, fd, Arg(buffer), sizeof buffer);
        if (n < 0) ok = Fail(EHoldFailure::ThreadListUnreadable);
        if (n <= 0) break;
        for (long pos = 0; ok && pos < n;) {
            const auto* entry = reinterpret_cast<const FDirent64*>(buffer + pos);
            pos += entry->Reclen;
            const char* c = entry->Name;
            if (*c < '0' || *c > '9') continue;
            const int tid = ParseDecimal(c);
            if (tid == self) saw_self = true;
            if (tid == self || KnownTid(tid, count)) continue;
            if (tid == g_pid) {
                main_is_new = true;
                continue;
            }
            ok = AddSlot(tid, count);
        }
        if (!ok) break;
    }
    RawSyscall(SYS_close, fd);
    if (ok && main_is_new) {
        const std::size_t slot = count;
        ok = AddSlot(g_pid, count);
        if (count > slot) g_main_slot.store(slot);
    }
    // A /proc of another pid namespace lists other tasks under these numbers.
    if (ok && first && !saw_self) ok = Fail(EHoldFailure::ThreadListUnreadable);
    if (!ok) return false;
    added = count - before;
    g_wanted.fetch_add(static_cast<std::uint32_t>(added));
    g_slot_count.store(count);
    g_send_end.store(count);
    for (std::size_t slot = 0, sent = 0; TakeSlotToSend(slot); ++sent) {
        if (sent % kSendsBetweenYields == kSendsBetweenYields - 1) RawSyscall(SYS_sched_yield);
        SendSlot(slot);
    }
    return true;
}

enum class ESettled { No, All, Failed };

ESettled AllSettled(std::uint32_t gen) {
    const std::size_t count = g_slot_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (g_slot_settled[i]) continue;
        const std::uint8_t send = g_slot_send[i].load();
        if (send == kRefused) {
            Fail(EHoldFailure::RequestRefused, g_slot_tid[i].load());
            return ESettled::Failed;
        }
        if (send != kGoneAtSend && g_slot_ack[i].load() != gen) return ESettled::No;
        g_slot_settled[i] = true;
    }
    return ESettled::All;
}

bool Leaving(int tid) {
    for (std::size_t i = 0; i < g_leaving_count; ++i) {
        if (g_leaving[i] == tid) return true;
    }
    return false;
}

// Looks at the threads that have not acknowledged yet.
bool InspectStragglers(std::uint32_t gen, double waited) {
    const bool giving_up = waited >= kGiveUpSeconds;
    const std::size_t count = g_slot_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (g_slot_settled[i] || g_slot_ack[i].load() == gen) continue;
        const std::uint8_t send = g_slot_send[i].load();
        if (send == kRefused) return Fail(EHoldFailure::RequestRefused, g_slot_tid[i].load());
        if (send == kGoneAtSend) continue;
        const int tid = g_slot_tid[i].load();
        // With this process's own id, "no such process" means the thread
        // has exited.
        if (RawSyscall(SYS_tgkill, g_pid, tid, 0) == -ESRCH) {
            Settle(i);
            continue;
        }
        const FTaskView view = ViewTask(tid);
        if (g_slot_ack[i].load() == gen) continue;  // it came meanwhile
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
            g_retry_soon = view.State != 'S' || view.InHoldHandler;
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
            g_retry_soon = true;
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
                g_slot_ip[i].store(pc != 0 ? pc : kUnknownIp);
                Settle(i);
                continue;
            }
            // Taken but not acknowledged: the handler was entered by an old
            // request before the slots were filled, or is on its way. One
            // more request, never a pile.
            if (!g_slot_resent[i] && send != kToSend) {
                g_slot_resent[i] = true;
                if (SendRequest(i) == ESend::Refused) return Fail(EHoldFailure::RequestRefused, tid, view.State);
            }
        }
        if (giving_up) return Fail(EHoldFailure::ThreadUnresponsive, tid, view.State);
    }
    return true;
}

bool WaitUntilHeld(std::uint32_t gen) {
    timespec start;
    RawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, Arg(&start));
    double next_inspection = kInspectSeconds;
    for (;;) {
        const std::uint32_t acked = g_acked.load();
        if (acked >= g_wanted.load()) {
            const ESettled settled = AllSettled(gen);
            if (settled == ESettled::Failed) return false;
            if (settled == ESettled::All) return true;
        }
        WaitBriefly(&g_acked, acked);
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
    const std::size_t count = g_slot_count.load();
    for (std::size_t i = 0; i < count; ++i) held += g_slot_ack[i].load() == gen;
    return threads == held + 1;
}

// Every held thread scans its stack within the readable ranges: one that
// stopped on a stack mapped after they were read needs them read again.
bool StacksKnown() {
    const std::size_t count = g_slot_count.load();
    bool refreshed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uintptr_t sp = g_slot_sp[i].load();
        if (g_slot_ack[i].load() != g_hold_gen.load() || FindReadable(sp)) continue;
        if (!refreshed) {
            refreshed = true;
            if (ReadReadableRanges() && FindReadable(sp)) continue;
        }
        return Fail(EHoldFailure::PlaceUnknown, g_slot_tid[i].load());
    }
    return true;
}

void FinishRelease(std::uint32_t gen) {
    g_send_end.store(0);
    const std::size_t count = g_slot_count.load();
    g_wake_next.store(0);
    g_wake_end.store(count);
    g_hold_gen.store(0);
    for (std::size_t slot = 0; slot < count; ++slot) g_slot_release[slot].store(gen);
    // The controller goes on waking until every slot has been taken, so the
    // release never rests on a woken thread being quick to run.
    while (WakeNextSlot(gen)) {
    }
    // The fixup table belongs to the caller: wait until nobody reads it,
    // nor sends another request.
    for (;;) {
        const std::uint32_t inside = g_inside.load();
        if (inside == 0) break;
        WaitBriefly(&g_inside, inside);
    }
    UpdateOutstanding(gen);
    g_leaving_count = 0;
    for (std::size_t i = 0; kSignalsDeferred && i < g_slot_count.load(); ++i) {
        if (g_slot_ack[i].load() == gen) g_leaving[g_leaving_count++] = g_slot_tid[i].load();
    }
    g_fixups.store(nullptr);
    g_fixup_count.store(0);
    g_slot_count.store(0);
}

// The signal named by CAMRIG_HOLD_SIGNAL: a number, SIGRTMIN+N or SIGRTMAX-N
// (the SIG prefix optional); SIGRTMIN+4 when unset. 0 for anything else.
int ChooseHoldSignal(const char* text) {
    if (!text || !*text) return SIGRTMIN + 4;
    const char* c = text;
    int signal = 0;
    if (*c >= '0' && *c <= '9') {
        signal = ParseDecimal(c);
    } else {
        if (StartsWith(c, "SIG")) c += 3;
        int sign = 0;
        if (StartsWith(c, "RTMIN")) {
            signal = SIGRTMIN;
            sign = 1;
        } else if (StartsWith(c, "RTMAX")) {
            signal = SIGRTMAX;
            sign = -1;
        } else {
            return 0;
        }
        c += 5;
        if ((sign > 0 && *c == '+') || (sign < 0 && *c == '-')) {
            ++c;
            if (*c < '0' || *c > '9') return 0;
            const char* digits = c;
            const int offset = ParseDecimal(c);
            if (c - digits > 3) return 0;
            signal += sign * offset;
        }
    }
    if (*c != 0 || c - text > 16) return 0;
    return signal >= SIGRTMIN && signal <= SIGRTMAX ? signal : 0;
}

int FindModuleCode(dl_phdr_info* info, std::size_t, void* data) {
    auto& range = *static_cast<FRange*>(data);
    const std::uintptr_t address = range.Begin;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && address >= begin && address < begin + ph.p_memsz) {
            range = {begin, begin + ph.p_memsz};
            return 1;
        }
    }
    return 0;
}

}  // namespace

namespace {

// Whether an action is the hold handler of another engine in this process
// (another module built from this code): its mask carries the handler mark,
// which no program that blocks signals through the C library can set.
bool IsOtherEngine(const struct sigaction& action) {
    if (!(action.sa_flags & SA_SIGINFO) || action.sa_sigaction == HoldHandler) return false;
    unsigned long mask_word;
    std::memcpy(&mask_word, &action.sa_mask, sizeof mask_word);
    return (mask_word >> (kHandlerMark - 1)) & 1;
}

// The signal to install on, starting from the one wanted: one that another
// engine here holds is passed over for the next real-time signal that has
// no handler at all. 0 when there is none.
int FreeSignalFrom(int wanted) {
    const int count = SIGRTMAX - SIGRTMIN + 1;
    for (int k = 0; k < count; ++k) {
        const int signal = SIGRTMIN + (wanted - SIGRTMIN + k) % count;
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || IsOtherEngine(current)) continue;
        if (k == 0) return signal;  // the host's own handler, if any, is forwarded to
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) return signal;
    }
    return 0;
}

bool InstallOn(int signal);

}  // namespace

bool InstallThreadHold() {
    if (g_installed) return true;
    if (kSignalsDeferred && g_runtime_code.Begin == g_runtime_code.End) {
        FRange found = {reinterpret_cast<std::uintptr_t>(&sigaction), 0};
        if (dl_iterate_phdr(FindModuleCode, &found) == 1) g_runtime_code = found;
    }
    const char* setting = std::getenv("CAMRIG_HOLD_SIGNAL");
    const int signal = ChooseHoldSignal(setting);
    if (signal == 0) {
        SetHoldFailure(EHoldFailure::BadSetting);
        HoldFailureDetail()
            .Text("CAMRIG_HOLD_SIGNAL=")
            .Text(setting)
            .Text(" is not a real-time signal (a number in SIGRTMIN..SIGRTMAX, SIGRTMIN+N or SIGRTMAX-N)");
        return false;
    }
    // Another engine could be choosing its signal at this moment.
    const ETurn turn = TakeEngineTurn(kTurnSeconds);
    if (turn == ETurn::Busy) return Fail(EHoldFailure::EngineBusy);
    g_signal = FreeSignalFrom(signal);
    const bool installed = g_signal != 0 && InstallOn(g_signal);
    if (turn == ETurn::Taken) GiveEngineTurn();
    if (!installed) {
        SetHoldFailure(EHoldFailure::SetupFailed);
        HoldFailureDetail().Text("cannot install the handler of the hold signal ").Decimal(g_signal ? g_signal : signal);
        return false;
    }
    g_installed = true;
    return true;
}

namespace {

bool InstallOn(int signal) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = HoldHandler;
    // On the alternate stack where a thread has one: a thread on a small
    // stack keeps it for signals.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // Nothing else runs on a held thread, not even another signal's handler.
    sigfillset(&action.sa_mask);
    unsigned long mask_word;
    static_assert(kHandlerMark <= 8 * sizeof mask_word);
    std::memcpy(&mask_word, &action.sa_mask, sizeof mask_word);
    mask_word |= 1UL << (kHandlerMark - 1);
    std::memcpy(&action.sa_mask, &mask_word, sizeof mask_word);
    return sigaction(signal, &action, &g_previous_action) == 0;
}

}  // namespace

void RemoveThreadHold() {
    if (!g_installed) return;
    // Ignoring first discards a request still pending for some thread, which
    // the previous action (often the default: terminate) must never see.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(g_signal, &ignore, nullptr);
    sigaction(g_signal, &g_previous_action, nullptr);
    g_installed = false;
}

namespace {

// One attempt at holding every other thread.
bool HoldOnce(int self) {
    const std::uint32_t gen = ++g_gen_counter == 0 ? ++g_gen_counter : g_gen_counter;
    g_slot_count.store(0);
    g_send_next.store(0);
    g_send_end.store(0);
    g_acked.store(0);
    g_wanted.store(0);
    g_fixups.store(nullptr);
    g_fixup_count.store(0);
    g_retry_soon = false;
    g_main_slot.store(~std::size_t{0});
    g_hold_gen.store(gen);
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

}  // namespace

namespace {
bool HoldWithTurn();
}  // namespace

bool HoldThreads(const FCodeRange*, std::size_t) {
    // The record is per thread, and its first use on a thread may allocate:
    // touched here, while nobody is held yet.
    ClearHoldFailure();
    if (!g_installed) {
        SetHoldFailure(EHoldFailure::SetupFailed);
        HoldFailureDetail().Text("cannot install the handler of the hold signal ").Decimal(g_signal);
        return false;
    }
    // A handler installed over ours would leave every thread running.
    struct sigaction current;
    if (sigaction(g_signal, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
        current.sa_sigaction != HoldHandler) {
        const auto other = (current.sa_flags & SA_SIGINFO) ? reinterpret_cast<std::uintptr_t>(current.sa_sigaction)
                                                            : reinterpret_cast<std::uintptr_t>(current.sa_handler);
        SetHoldFailure(EHoldFailure::TakenOver);
        HoldFailureDetail()
            .Text("the handler of the hold signal ")
            .Decimal(g_signal)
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

namespace {

bool HoldWithTurn() {
    g_pid = static_cast<pid_t>(RawSyscall(SYS_getpid));
    g_hold_pid.store(g_pid);
    g_uid = static_cast<uid_t>(RawSyscall(SYS_getuid));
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
        if (!g_retry_soon || SecondsSince(first) >= kRetrySoonSeconds) return false;
        const timespec pause = {0, kRetryPauseNs};
        RawSyscall(SYS_nanosleep, Arg(&pause), 0);
    }
}

}  // namespace

namespace {

// Where the held threads' interrupted handlers will return to, gathered on
// the first question of a hold: a slot is also in use by a thread whose
// handler interrupted code in it.
std::uintptr_t g_nested_ip[kMaxThreads][kMaxNestedFrames];
std::uint8_t g_nested_count[kMaxThreads];
std::uint32_t g_nested_gen = 0;

void GatherNestedContexts() {
    const std::uint32_t gen = g_hold_gen.load();
    if (g_nested_gen == gen) return;
    g_nested_gen = gen;
    const std::size_t count = g_slot_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        g_nested_count[i] = 0;
        if (g_slot_ack[i].load() != gen) continue;
        greg_t* nested[kMaxNestedFrames];
        const int found = FindInterruptedContexts(g_slot_sp[i].load(), g_slot_restorer[i].load(), nested);
        for (int k = 0; k < found; ++k) g_nested_ip[i][k] = static_cast<std::uintptr_t>(*nested[k]);
        g_nested_count[i] = static_cast<std::uint8_t>(found);
    }
}

}  // namespace

bool AnyHeldThreadIn(std::uintptr_t begin, std::uintptr_t end) {
    GatherNestedContexts();
    const std::size_t count = g_slot_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint8_t k = 0; k < g_nested_count[i]; ++k) {
            if (g_nested_ip[i][k] >= begin && g_nested_ip[i][k] < end) return true;
        }
        const std::uintptr_t ip = g_slot_ip[i].load();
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
    const std::uint32_t gen = g_hold_gen.load();
    if (gen == 0) return;
    g_fixups.store(fixups);
    g_fixup_count.store(fixups ? count : 0);
    FinishRelease(gen);
    GiveEngineTurn();
}

}  // namespace camrig::mh
