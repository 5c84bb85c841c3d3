// Why the last attempt to hold the other threads failed. Every such failure
// reaches the caller as MH_UNKNOWN (the status values are MinHook's and stay
// so); this record says which thread stood in the way and how, for tests and
// for the plug-in's log. The reasons are the same on every system; the text
// is the system's own account (a signal, a scheduler state, an error code),
// or the reason's words where the system adds none. Kept per thread: written by the engine on the thread that made the
// call, read back by that same thread.
#pragma once

#include <cstddef>

namespace camrig::mh {

enum class EHoldFailure {
    None,
    BadSetting,            // a setting of the hold names nothing usable
    SetupFailed,           // what the hold works through could not be set up
    TakenOver,             // something else replaced what the hold works through
    ThreadListUnreadable,  // this process's threads cannot be listed
    TooManyThreads,
    ThreadRefuses,         // a thread keeps the hold out (blocks it, cannot be opened or suspended)
    ThreadStopped,         // stopped by a debugger or a stop signal
    ThreadUnreachable,     // a thread cannot take the hold now (waits in vfork, or in the kernel)
    ThreadUnresponsive,    // able to take the hold, and still not held in time
    RequestRefused,        // the system would not pass the hold's request on
    PlaceUnknown,          // where a held thread stands cannot be read
    InsideChangingBytes,   // held inside the bytes being replaced, on no fix-up point
    EngineBusy,            // another hook engine in this process kept its turn too long
};

inline constexpr std::size_t kHoldDetailSize = 160;

struct FHoldFailure {
    EHoldFailure Reason = EHoldFailure::None;
    int Thread = 0;                    // the thread's id, when one thread is the cause
    char Detail[kHoldDetailSize] = {}; // the system's account, one line; may be empty
};

// The failure of the calling thread's most recent hold; Reason is None after
// a hold that worked or after ClearHoldFailure.
const FHoldFailure& LastHoldFailure();
// The same as one line of text; empty when there is no failure.
const char* LastHoldFailureText();

// For the OS layers (and tests that stand in for them).
FHoldFailure& HoldFailureRecord();
void ClearHoldFailure();
// Records a failure; the detail is added with the appender below. Usable
// while threads are held: it formats with nothing of the C library.
void SetHoldFailure(EHoldFailure reason, int thread = 0);

// Appends to the current failure's detail, cut to fit. Signal-safe.
struct FDetail {
    FDetail& Text(const char* s);
    FDetail& Decimal(long long v);
    FDetail& Hex(unsigned long long v, int min_digits = 1);
    FDetail& Char(char c);
};
FDetail HoldFailureDetail();

// Why the calling thread's last MH_CreateHook refused its target
// (MH_ERROR_UNSUPPORTED_FUNCTION, or MH_ERROR_MEMORY_PROTECT for bytes no
// enable could write); empty after one that did not refuse. The reasons are
// listed in docs/hook-engine.md.
const char* LastRefusalText();
// For the core: why is a text that lives for the whole run, or null.
void SetRefusal(const char* why);

}  // namespace camrig::mh
