// The Linux thread hold's state and the functions its phases share. A hold
// has four phases, each in a file of its own:
//   hold_signal.cpp   installing the hold signal's handler, and forwarding
//                     the host's own uses of the signal
//   hold_request.cpp  listing the tasks and sending each its request
//   hold_wait.cpp     waiting for the acknowledgements, and looking at the
//                     threads that have not come
//   hold_handler.cpp  the held thread: park, wake the next, step off
//                     rewritten bytes
// and hold.cpp ties them into the seam's calls (os.h).
//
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
// its own), and one inside vfork comes back when its child execs or exits, so
// the hold is tried again for a few tens of milliseconds, every thread
// running between the attempts. Each handler records where its thread
// stopped, acknowledges and parks on a futex; the last acknowledgement wakes
// the controller. The task list is read again until it shows nobody new
// (threads may start threads until they are held). The release wakes every
// slot; each thread then moves its own instruction pointer, and those saved
// in the signal frames of handlers it was running when the request came, off
// rewritten bytes.
//
// Stopping threads with ptrace from a helper process would hold even a thread
// that blocks every signal, but it needs a second process allowed to trace
// this one (refused under common Yama and container settings, impossible while
// a debugger is attached) and its own restart rules for interrupted system
// calls. Refusing such a thread at once is the behaviour that works
// everywhere; the reason is kept in the hold-failure record.
//
// Everything here runs in signal handlers or while other threads are held,
// maybe owning locks of the C library: raw system calls only, fixed buffers.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/linux/raw_syscall.h"
#include "platform/minhook/os.h"

namespace camrig::mh::hold {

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
// Requests go out from the controller and from every thread that has just
// been held, each taking the next slot. Sending is the slow part of a hold,
// but the kernel delivers a process's signals one at a time under one lock:
// more senders than one per held thread only contend for it (measured).
constexpr int kSendsPerHeldThread = 1;
// The controller sends for a millisecond or more. A thread woken on its
// processor meanwhile (a frame thread whose timer expired) would wait until
// it stops, so every few requests it steps aside.
constexpr std::size_t kSendsBetweenYields = 8;
// The release spreads the same way: each held thread waits on a word of its
// own, and the controller and every thread woken wake the next slots, one
// taken at a time so that a waker the scheduler puts aside strands nobody.
constexpr int kWakesPerThread = 8;
constexpr std::size_t kMaxReadable = 32768;
constexpr std::size_t kNoSlot = ~std::size_t{0};
// A thread left asleep whose place is unknown: it may be anywhere.
constexpr std::uintptr_t kUnknownIp = ~std::uintptr_t{0};
constexpr std::size_t kMaxRuntimeThreads = 4;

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

struct FRange {
    std::uintptr_t Begin;
    std::uintptr_t End;
};

// ---- the records ----

// Chosen at installation.
struct FInstallation {
    int Signal = 0;
    struct sigaction Previous;  // the host's action, which its own uses go on to
    bool Installed = false;
    // A runtime that defers signals also keeps a thread of its own, asleep
    // with every signal blocked and never running the program's code. Its
    // code: the executable segment of the module that defines sigaction,
    // which the runtime intercepts.
    FRange RuntimeCode = {0, 0};
};

// How a slot's request went out.
enum ESendState : std::uint8_t { kToSend, kPendingAlready, kSent, kGoneAtSend, kRefused };

// One thread of the hold, shared between the controller and its handler.
struct FSlot {
    std::atomic<int> Tid;
    std::atomic<std::uint32_t> Ack;       // the hold it acknowledged
    std::atomic<std::uintptr_t> Ip;       // where the held thread stopped
    std::atomic<std::uintptr_t> Sp;
    std::atomic<std::uintptr_t> Restorer; // the return address of its handler's frame
    std::atomic<std::uint8_t> Send;       // ESendState
    std::atomic<std::uint32_t> Release;   // the hold its thread may leave; its own futex word
};

// Shared between the controller and the signal handlers: atomics only.
struct FShared {
    std::atomic<std::uint32_t> Gen{0};     // non-zero while a hold is on
    std::atomic<std::uint32_t> Acked{0};   // acknowledgements of this hold
    std::atomic<std::uint32_t> Wanted{0};  // the count that wakes the controller
    std::atomic<std::uint32_t> Inside{0};  // handlers busy with a request
    FSlot Slots[kMaxThreads];
    std::atomic<std::size_t> Count{0};
    std::atomic<std::size_t> SendNext{0}, SendEnd{0};
    std::atomic<std::size_t> WakeNext{0}, WakeEnd{0};
    // The process's first thread, when held: its slot is woken first, the
    // others follow in order.
    std::atomic<std::size_t> MainSlot{kNoSlot};
    std::atomic<const FIpFixup*> Fixups{nullptr};
    std::atomic<std::size_t> FixupCount{0};
    // The process id of the hold on, read at every hold: a forked child has
    // an id of its own.
    std::atomic<pid_t> Pid{0};
};

// The controller's own bookkeeping.
struct FController {
    std::uint32_t GenCounter = 0;
    pid_t Pid = 0;
    uid_t Uid = 0;
    bool Settled[kMaxThreads];  // acknowledged or gone
    bool Resent[kMaxThreads];
    // Threads sent a request that they did not acknowledge: it may still be
    // pending. Only these have their status read before they are sent another.
    int Outstanding[kMaxThreads];
    std::size_t OutstandingCount = 0;
    // The last attempt failed on a thread that may take the signal a moment
    // later: one that ran with it blocked, or one inside vfork.
    bool RetrySoon = false;
    // The threads the last hold held (kept where signals are deferred): the
    // runtime restores a thread's own mask only after our handler has returned.
    int Leaving[kMaxThreads];
    std::size_t LeavingCount = 0;
    // The deferring runtime's threads once recognised, asleep in its code:
    // they stay exempt while they run for a moment, when nothing tells where
    // they are.
    int RuntimeTids[kMaxRuntimeThreads];
    std::size_t RuntimeTidCount = 0;
    // Where the held threads' interrupted handlers will return to, gathered
    // on the first question of a hold: a slot is also in use by a thread
    // whose handler interrupted code in it.
    std::uintptr_t NestedIp[kMaxThreads][kMaxNestedFrames];
    std::uint8_t NestedCount[kMaxThreads];
    std::uint32_t NestedGen = 0;
};

// The readable ranges of the address space, adjacent ones merged: a held
// thread's stack is scanned within them. They change only while no thread
// is held.
struct FReadable {
    FRange Ranges[kMaxReadable];
    std::size_t Count = 0;
};

extern FInstallation g_install;
extern FShared g_shared;
extern FController g_controller;
extern FReadable g_readable;

// ---- futex words ----

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

inline long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
    return RawSyscall(SYS_futex, Arg(reinterpret_cast<std::uint32_t*>(word)), op, value, Arg(timeout));
}

inline void WakeAll(std::atomic<std::uint32_t>* word) { Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

// Waits while *word == seen, at most about a millisecond.
inline void WaitBriefly(std::atomic<std::uint32_t>* word, std::uint32_t seen) {
    const timespec ms = {0, 1000000};
    Futex(word, FUTEX_WAIT_PRIVATE, seen, &ms);
}

double SecondsSince(const timespec& t);

// ---- hold_signal.cpp ----
bool IsHoldRequest(const siginfo_t* info);
// Everything that is not a hold request goes where it went before.
void ForwardToPrevious(int signal, siginfo_t* info, void* context);

// ---- hold_handler.cpp ----
void HoldHandler(int signal, siginfo_t* info, void* raw_context);
bool ReadReadableRanges();
const FRange* FindReadable(std::uintptr_t address);
// Signal frames of interrupted handlers above a held thread's stack pointer:
// where each saved instruction pointer sits. How many were found.
int FindInterruptedContexts(std::uintptr_t sp, std::uintptr_t restorer, greg_t** rips);
// Wakes the thread of the next slot not taken yet; false once every slot has been.
bool WakeNextSlot(std::uint32_t gen);

// ---- hold_request.cpp ----
// Adds the tasks not known yet and signals them. False with the failure
// recorded when one of them cannot be held; added says how many are new.
bool SignalNewTasks(int self, bool first, std::size_t& added);
bool TakeSlotToSend(std::size_t& slot);
void SendSlot(std::size_t slot);
enum class ESend { Sent, Gone, Refused };
ESend SendRequest(std::size_t slot);
bool KnownTid(int tid, std::size_t count);
// Whether a thread was sent a request it did not take.
bool Outstanding(int tid);
// After a hold: the threads sent a request they did not take for it.
void UpdateOutstanding(std::uint32_t gen);

// ---- hold_wait.cpp ----
// What /proc tells about a task.
struct FTaskView {
    bool Gone = false;
    char State = '?';
    bool SignalBlocked = false;
    bool SignalPending = false;  // a request already on its way to it
    bool InHoldHandler = false;  // blocks what only the hold's handler blocks
    std::uint64_t Blocked = 0;   // the blocked set, bit N-1 for signal N
};
FTaskView ViewTask(int tid);
// Records why the hold failed, in this system's words.
bool Fail(EHoldFailure reason, int tid = 0, char state = 0);
void Settle(std::size_t slot);
// Whether the last hold held this thread (where signals are deferred).
bool Leaving(int tid);
// Waits until every thread of the hold acknowledged or is settled; false
// with the failure recorded when one cannot be held.
bool WaitUntilHeld(std::uint32_t gen);
// Whether the process counts no thread beyond this one and those held now.
bool OnlyHeldThreadsLeft(std::uint32_t gen);
// Whether every held thread stands on a stack within the readable ranges.
bool StacksKnown();

}  // namespace camrig::mh::hold
