/*
 * Keeps one failure record per thread and turns it into a line of text on request. The engine
 * clears the record before an attempt, the layer that holds threads fills it in, and the caller
 * reads it afterwards on the same thread. Formatting only reads the record, so asking for the text
 * twice gives the same line.
 */
#include "platform/minhook/hold_failure.h"

#include <cstdio>

namespace camrig::mh {
namespace {

// One record per thread: each caller reads the failure of its own last
// call, which another thread's call (MH_Uninitialize clears the record as it
// starts) can neither overwrite nor race with.
thread_local FHoldFailure g_failure;
// snprintf cuts a longer message to 255 characters plus the terminator.
thread_local char g_text[256];

}  // namespace

// A live reference, not a snapshot: the next clear or failure on this thread changes what it
// shows. MH_Uninitialize copies it before trying the next hook for that reason.
const FHoldFailure& LastHoldFailure() { return g_failure; }

FHoldFailure& HoldFailureRecord() { return g_failure; }

// Assigning a fresh record resets every field, so a thread id or error code from an earlier
// failure cannot turn up beside a later reason.
void ClearHoldFailure() { g_failure = FHoldFailure{}; }

// Formatted only when asked for: the record is filled while other threads are
// held, where formatting is best left alone.
const char* LastHoldFailureText() {
    const FHoldFailure& f = g_failure;
    const int t = f.Thread;
    // There is no default case: a new reason added without a case here would return whatever text
    // the previous call left in the buffer.
    switch (f.Reason) {
    case EHoldFailure::None:
        // Without this, a call after a successful hold would repeat the last failure's text.
        g_text[0] = 0;
        break;
    case EHoldFailure::BadSignalSetting:
        std::snprintf(g_text, sizeof g_text,
                      "CAMRIG_HOLD_SIGNAL=%s is not a real-time signal (a number in SIGRTMIN..SIGRTMAX, "
                      "SIGRTMIN+N or SIGRTMAX-N)",
                      f.Setting);
        break;
    case EHoldFailure::HandlerNotInstalled:
        std::snprintf(g_text, sizeof g_text, "cannot install the handler of the hold signal %d", f.Signal);
        break;
    case EHoldFailure::HandlerReplaced:
        std::snprintf(g_text, sizeof g_text,
                      "the handler of the hold signal %d was replaced by another one (%p); set "
                      "CAMRIG_HOLD_SIGNAL to a signal the host leaves alone",
                      f.Signal, f.Handler);
        break;
    case EHoldFailure::TaskListUnreadable:
        std::snprintf(g_text, sizeof g_text, "cannot list this process's threads in /proc/self/task");
        break;
    case EHoldFailure::TooManyThreads:
        std::snprintf(g_text, sizeof g_text, "too many threads to hold");
        break;
    case EHoldFailure::SignalBlocked:
        // A zero State would end the string in the middle, so '?' takes its place. In the blocked
        // set signal N is bit N-1: signal 38 alone prints as 0000002000000000.
        std::snprintf(g_text, sizeof g_text, "thread %d blocks the hold signal %d (state %c, blocked set %016llx)",
                      t, f.Signal, f.State ? f.State : '?', f.Blocked);
        break;
    case EHoldFailure::ThreadStopped:
        std::snprintf(g_text, sizeof g_text, "thread %d is stopped (state %c)", t, f.State ? f.State : '?');
        break;
    case EHoldFailure::ThreadUnresponsive:
        std::snprintf(g_text, sizeof g_text, "thread %d did not stop for the hold signal %d (state %c)", t,
                      f.Signal, f.State ? f.State : '?');
        break;
    case EHoldFailure::SignalRefused:
        std::snprintf(g_text, sizeof g_text,
                      "the hold signal %d could not be queued for thread %d (too many pending signals)", f.Signal,
                      t);
        break;
    case EHoldFailure::UnknownStack:
        std::snprintf(g_text, sizeof g_text, "thread %d runs on a stack mapped while the hold began", t);
        break;
    case EHoldFailure::WriterUnavailable:
        std::snprintf(g_text, sizeof g_text, "cannot set up the page that writes code (error %lu)", f.Error);
        break;
    case EHoldFailure::ThreadListUnreadable:
        // This code is printed in hex, the other error codes in decimal.
        std::snprintf(g_text, sizeof g_text, "cannot read this process's thread list (error 0x%lx)", f.Error);
        break;
    case EHoldFailure::ThreadNotOpened:
        std::snprintf(g_text, sizeof g_text, "cannot open thread %d to suspend it (error %lu)", t, f.Error);
        break;
    case EHoldFailure::ThreadNotSuspended:
        std::snprintf(g_text, sizeof g_text, "thread %d cannot be suspended (error %lu)", t, f.Error);
        break;
    case EHoldFailure::ContextUnreadable:
        std::snprintf(g_text, sizeof g_text, "cannot read where suspended thread %d stands (error %lu)", t,
                      f.Error);
        break;
    case EHoldFailure::InsideChangingBytes:
        std::snprintf(g_text, sizeof g_text,
                      "thread %d stands inside the instructions being replaced, where it could not resume", t);
        break;
    }
    // The pointer is good until this thread ends, but its text only until this thread's next call.
    return g_text;
}

}  // namespace camrig::mh
