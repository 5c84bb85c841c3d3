// Why the last attempt to hold the other threads failed. Every such failure
// reaches the caller as MH_UNKNOWN (the status values are MinHook's and stay
// so); this record says which thread stood in the way and how, for tests and
// for the plug-in's log. Kept per thread: written by the engine on the thread
// that made the call, read back by that same thread.
#pragma once

namespace camrig::mh {

enum class EHoldFailure {
    None,
    BadSignalSetting,    // CAMRIG_HOLD_SIGNAL names no usable real-time signal
    HandlerNotInstalled, // the signal's handler could not be installed
    HandlerReplaced,     // someone else installed a handler for the hold signal
    TaskListUnreadable,  // /proc/self/task cannot be listed, or lists another process
    TooManyThreads,
    SignalBlocked,       // the thread blocks the hold signal
    ThreadStopped,       // stopped by a debugger or a stop signal
    ThreadUnresponsive,  // signalled, not blocking it, and still not held
    SignalRefused,       // the kernel would not queue the signal (RLIMIT_SIGPENDING)
    UnknownStack,        // held on a stack that was mapped after the hold began
    // Windows: the step that failed, with the system's error code.
    WriterUnavailable,   // the page that writes code could not be set up
    ThreadListUnreadable,
    ThreadNotOpened,     // OpenThread refused
    ThreadNotSuspended,  // SuspendThread failed
    ContextUnreadable,   // GetThreadContext failed after the suspension
    InsideChangingBytes, // held inside the bytes being replaced, on no fix-up point
};

struct FHoldFailure {
    EHoldFailure Reason = EHoldFailure::None;
    int Thread = 0;            // the thread's id, when one thread is the cause
    int Signal = 0;            // the hold signal at the time
    char State = 0;            // the thread's scheduler state (R, S, D, T, ...)
    unsigned long long Blocked = 0;  // SignalBlocked: its blocked set, bit N-1 for signal N
    const void* Handler = nullptr;  // HandlerReplaced: the other handler
    char Setting[48] = {};     // BadSignalSetting: the value found
    unsigned long Error = 0;   // the system's error code of the failed step, where one applies
};

// The failure of the calling thread's most recent hold; Reason is None after
// a hold that worked or after ClearHoldFailure.
const FHoldFailure& LastHoldFailure();
// The same as one line of text; empty when there is no failure.
const char* LastHoldFailureText();

// For the OS layers.
FHoldFailure& HoldFailureRecord();
void ClearHoldFailure();

}  // namespace camrig::mh
