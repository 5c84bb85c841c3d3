// Holding the other threads on Windows: each one is suspended and its
// position read; one standing on a fix-up point of the change is moved once
// the bytes are written.
//
// While threads are held, nothing here touches a heap or a lock in user
// space: a held thread may own either.
#include "platform/minhook/os.h"

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/windows/engine_turn.h"
#include "platform/minhook/windows/exit_lock.h"
#include "platform/minhook/windows/layer.h"
#include "platform/minhook/windows/nt_api.h"

namespace camrig::mh {
namespace {

// What holding a thread needs: suspend and resume it, read where it stands,
// query its times and wait on its end. The right to set its context is asked
// for only for a thread that has to be moved, and only then.
constexpr DWORD kHoldAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
constexpr DWORD kMoveAccess = THREAD_SET_CONTEXT | THREAD_GET_CONTEXT;
// What walking the process's threads needs of each: its id, and whether it
// has ended.
constexpr DWORD kWalkAccess = THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

struct FHeldThread {
    DWORD Id;
    HANDLE Handle;  // kHoldAccess
    std::uintptr_t Rip;
    bool Suspended;
    bool Readable;  // running or once run: its context can be read
    const FIpFixup* Move;  // the fix-up point it stands on, if any
    HANDLE Mover;          // kMoveAccess, for a thread with a Move
    bool Moved;
};
// The position of a thread whose context was not read.
constexpr std::uintptr_t kUnknownRip = ~std::uintptr_t{0};

// Fixed storage: while threads are held nothing may allocate (a held thread
// may own the heap's lock).
constexpr std::size_t kMaxThreads = 8192;
// Threads may start threads until they are held, so the process's threads
// are walked again until a walk finds nobody new; a process that keeps
// starting them faster than they are held fails the hold after this many.
constexpr int kMaxPasses = 16;
// A hold that fails is tried again, everybody let go in between, since most
// causes pass: a thread standing inside the changing bytes, one being
// created or ending.
constexpr int kAttempts = 3;

struct FHold {
    FHeldThread Threads[kMaxThreads];
    std::size_t Count = 0;
    // Handles of the walks, closed once the threads run again: each close is
    // a round trip to the system that a held thread would wait through.
    HANDLE WalkHandles[2 * kMaxThreads];
    std::size_t WalkCount = 0;
    HANDLE Anchor = nullptr;  // the last thread the last walk saw
    DWORD FirstWalk[kMaxThreads];  // the ids the first walk found, in its order
    std::size_t FirstWalkCount = 0;
    DWORD GoneIds[kMaxThreads];  // threads found, then ended during this hold
    std::size_t GoneCount = 0;
    // The process's main thread runs a game's frames: it is suspended last
    // and resumed first, so it stands still for the writes and little else.
    DWORD MainId = 0;
    const FCodeRange* Changing = nullptr;
    std::size_t ChangingCount = 0;
    const FIpFixup* Fixups = nullptr;
    std::size_t FixupCount = 0;
    nt::GetNextThreadFn NextThread = nullptr;
    bool Holding = false;
    bool Installed = false;
};
FHold g_hold;

// The detail is the whole account: "thread 12 cannot be suspended
// (SuspendThread error 156)".
bool Fail(EHoldFailure reason, DWORD thread, const char* what, const char* call, unsigned long error,
          bool status = false) {
    SetHoldFailure(reason, static_cast<int>(thread));
    FDetail detail = HoldFailureDetail();
    if (thread) detail.Text("thread ").Decimal(thread).Char(' ');
    detail.Text(what).Text(" (").Text(call);
    if (status) {
        detail.Text(" status 0x").Hex(error, 8);
    } else {
        detail.Text(" error ").Decimal(static_cast<long long>(error));
    }
    detail.Char(')');
    return false;
}

bool TooMany(DWORD thread) {
    SetHoldFailure(EHoldFailure::TooManyThreads, static_cast<int>(thread));
    HoldFailureDetail().Text("more threads than the ").Decimal(kMaxThreads).Text(" a hold can keep");
    return false;
}

FHeldThread* Known(DWORD id) {
    for (std::size_t i = 0; i < g_hold.Count; ++i) {
        if (g_hold.Threads[i].Id == id) return &g_hold.Threads[i];
    }
    return nullptr;
}

// A thread that ended after a walk found it stays listed while a handle to
// it is open (the walks' own are closed only after the release): it is
// remembered as gone, or every later walk would find it new again.
bool Gone(DWORD id) {
    for (std::size_t i = 0; i < g_hold.GoneCount; ++i) {
        if (g_hold.GoneIds[i] == id) return true;
    }
    return false;
}

void Keep(HANDLE walked);

// Its handle stays open until the release, so that its id cannot go to a new
// thread while it counts as gone.
void Drop(FHeldThread& held) {
    if (g_hold.GoneCount < kMaxThreads) g_hold.GoneIds[g_hold.GoneCount++] = held.Id;
    Keep(held.Handle);
    held = g_hold.Threads[--g_hold.Count];
}

bool Exited(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Gone, or gone within a moment.
bool Ending(HANDLE thread) { return WaitForSingleObject(thread, 20) == WAIT_OBJECT_0; }

bool InsideChanging(std::uintptr_t rip) {
    for (std::size_t i = 0; i < g_hold.ChangingCount; ++i) {
        // The first byte is no danger: a thread there runs whichever
        // instruction it finds when it resumes.
        if (rip > g_hold.Changing[i].Begin && rip < g_hold.Changing[i].End) return true;
    }
    return false;
}

const FIpFixup* FixupAt(std::uintptr_t rip) {
    for (std::size_t i = 0; i < g_hold.FixupCount; ++i) {
        if (g_hold.Fixups[i].From == rip) return &g_hold.Fixups[i];
    }
    return nullptr;
}

// Whether a thread suspended by someone else has ever run. One that has
// may stand anywhere, in bytes about to change too, so its context is read
// like any other's. One that has not may be a thread whose creator has not
// let it start yet, and that creator may be held: under Wine reading its
// context then waits for a start that never comes. It stands at its start
// address, in no code of the program's, and its position stays unknown.
bool HasRun(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return false;
    return (kernel.dwLowDateTime | kernel.dwHighDateTime | user.dwLowDateTime | user.dwHighDateTime) != 0;
}

void Keep(HANDLE walked) {
    if (g_hold.WalkCount < sizeof g_hold.WalkHandles / sizeof g_hold.WalkHandles[0]) {
        g_hold.WalkHandles[g_hold.WalkCount++] = walked;
    } else {
        CloseHandle(walked);
    }
}

void CloseWalkHandles() {
    for (std::size_t i = 0; i < g_hold.WalkCount; ++i) CloseHandle(g_hold.WalkHandles[i]);
    g_hold.WalkCount = 0;
}

// Opens a thread a walk found, for the hold. False, with the reason recorded,
// when it cannot be; one that is gone meanwhile is skipped.
bool OpenOne(DWORD id) {
    HANDLE thread = OpenThread(kHoldAccess, FALSE, id);
    if (!thread) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return true;
        return Fail(EHoldFailure::ThreadRefuses, id, "cannot be opened for the hold", "OpenThread", error);
    }
    // The walk's handle keeps the id from going to another thread, but a
    // thread of another process is never suspended on its id's word.
    const DWORD owner = GetProcessIdOfThread(thread);
    if (owner != GetCurrentProcessId()) {
        CloseHandle(thread);
        SetHoldFailure(EHoldFailure::ThreadListUnreadable, static_cast<int>(id));
        HoldFailureDetail().Text("thread ").Decimal(id).Text(" opened by its id belongs to process ").Decimal(owner);
        return false;
    }
    if (g_hold.Count == kMaxThreads) {
        CloseHandle(thread);
        return TooMany(id);
    }
    g_hold.Threads[g_hold.Count++] = {id, thread, kUnknownRip, false, false, nullptr, nullptr, false};
    return true;
}

bool Alive(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; }

// Walks the process's threads (its own list, not the system's process list)
// and opens every one not held yet. How many were opened, -1 on failure.
// The system lists a new thread after every older one, so a walk while
// threads are held starts after the last thread the walk before saw: with
// nobody new that is one call, not two per thread. Only when that thread has
// ended (and may have left the list) are they all walked again.
int OpenNewThreads(bool first) {
    const DWORD self = GetCurrentThreadId();
    const std::size_t before = g_hold.Count;
    HANDLE previous = g_hold.Anchor && Alive(g_hold.Anchor) ? g_hold.Anchor : nullptr;
    bool main_is_new = false;
    // On failure the walk's last handle still goes with the others.
    const auto stop = [&previous] {
        if (previous && previous != g_hold.Anchor) Keep(previous);
        return -1;
    };
    for (std::size_t seen = 0;; ++seen) {
        HANDLE next = nullptr;
        const nt::Status status = g_hold.NextThread(GetCurrentProcess(), previous, kWalkAccess, 0, 0, &next);
        if (status == nt::kNoMoreEntries) break;
        if (status < 0 || !next) {
            Fail(EHoldFailure::ThreadListUnreadable, 0, "cannot walk this process's threads", "NtGetNextThread",
                 static_cast<unsigned long>(status), true);
            return stop();
        }
        if (seen == kMaxThreads) {
            CloseHandle(next);
            TooMany(0);
            return stop();
        }
        // The handle before is no longer needed: kept to be closed later, or
        // closed now when there is no room.
        if (previous && previous != g_hold.Anchor) Keep(previous);
        previous = next;
        const DWORD id = GetThreadId(next);
        if (id == 0 || id == self || Known(id) || Gone(id)) continue;
        // The main thread is the oldest: the list is in the order the
        // threads were created.
        if (first) {
            g_hold.FirstWalk[g_hold.FirstWalkCount++] = id;
            if (g_hold.MainId == 0) g_hold.MainId = id;
            continue;
        }
        if (id == g_hold.MainId) {
            main_is_new = true;
            continue;
        }
        if (!OpenOne(id)) return stop();
    }
    if (previous != g_hold.Anchor) {
        if (g_hold.Anchor) Keep(g_hold.Anchor);
        g_hold.Anchor = previous;
    }
    if (first) {
        // Every thread but the main one, in walk order, then the main one.
        // Nobody is held yet, so the walk's handles are closed at once.
        for (std::size_t i = 0; i < g_hold.FirstWalkCount; ++i) {
            const DWORD id = g_hold.FirstWalk[i];
            if (id != g_hold.MainId && !Known(id) && !OpenOne(id)) return -1;
        }
        g_hold.FirstWalkCount = 0;
        CloseWalkHandles();
        main_is_new = g_hold.MainId != 0 && !Known(g_hold.MainId);
    }
    if (main_is_new && !OpenOne(g_hold.MainId)) return -1;
    return static_cast<int>(g_hold.Count - before);
}

// Suspends the threads opened from index `from` on. False, with the reason
// recorded, when one cannot be suspended; one that is gone is dropped.
bool SuspendOpened(std::size_t from) {
    for (std::size_t i = from; i < g_hold.Count;) {
        FHeldThread& held = g_hold.Threads[i];
        const DWORD previous = SuspendThread(held.Handle);
        if (previous == static_cast<DWORD>(-1)) {
            const DWORD error = GetLastError();
            if (!Exited(held.Handle)) {
                return Fail(EHoldFailure::ThreadRefuses, held.Id, "cannot be suspended", "SuspendThread", error);
            }
            Drop(held);
            continue;
        }
        held.Suspended = true;
        held.Readable = previous == 0 || HasRun(held.Handle);
        ++i;
    }
    return true;
}

// Reads where the threads held from index `from` on stand, once each has
// really stopped. False, with the reason recorded, when one cannot be read,
// stands where it could not resume, or has to be moved and cannot be.
bool ReadPositions(std::size_t from) {
    for (std::size_t i = from; i < g_hold.Count;) {
        FHeldThread& held = g_hold.Threads[i];
        if (!held.Readable) {
            ++i;
            continue;
        }
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (!GetThreadContext(held.Handle, &context)) {
            const DWORD error = GetLastError();
            // A thread on its way out has no context to give; it runs no more
            // code of its own.
            if (!Ending(held.Handle)) {
                return Fail(EHoldFailure::PlaceUnknown, held.Id, "is suspended but where it stands cannot be read",
                            "GetThreadContext", error);
            }
            ResumeThread(held.Handle);
            Drop(held);
            continue;
        }
        held.Rip = static_cast<std::uintptr_t>(context.Rip);
        held.Move = FixupAt(held.Rip);
        if (!held.Move && InsideChanging(held.Rip)) {
            SetHoldFailure(EHoldFailure::InsideChangingBytes, static_cast<int>(held.Id));
            return false;
        }
        ++i;
    }
    return true;
}

// Every thread runs again before any handle is closed, the main one first.
void ResumeAll() {
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < g_hold.Count; ++i) {
            const FHeldThread& held = g_hold.Threads[i];
            if (held.Suspended && (held.Id == g_hold.MainId) == (pass == 0)) ResumeThread(held.Handle);
        }
    }
    for (std::size_t i = 0; i < g_hold.Count; ++i) {
        CloseHandle(g_hold.Threads[i].Handle);
        if (g_hold.Threads[i].Mover) CloseHandle(g_hold.Threads[i].Mover);
    }
    CloseWalkHandles();
    if (g_hold.Anchor) CloseHandle(g_hold.Anchor);
    g_hold.Anchor = nullptr;
    g_hold.FirstWalkCount = 0;
    g_hold.GoneCount = 0;
    g_hold.Count = 0;
    g_hold.MainId = 0;
}

// One attempt: walk, open, suspend and read until a walk finds nobody new.
bool HoldOnce() {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const std::size_t before = g_hold.Count;
        const int added = OpenNewThreads(pass == 0);
        if (added < 0 || !SuspendOpened(before) || !ReadPositions(before)) return false;
        if (added == 0) return true;
    }
    SetHoldFailure(EHoldFailure::ThreadUnresponsive);
    HoldFailureDetail()
        .Text("threads kept starting while being held, through ")
        .Decimal(kMaxPasses)
        .Text(" walks of the thread list");
    return false;
}

bool SetRip(HANDLE thread, std::uintptr_t rip) {
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return false;
    context.Rip = rip;
    return SetThreadContext(thread, &context) != 0;
}

}  // namespace

bool win::MoveHeldThreads() {
    if (!g_hold.Holding) return true;
    for (std::size_t i = 0; i < g_hold.Count; ++i) {
        FHeldThread& held = g_hold.Threads[i];
        if (!held.Move || held.Moved) continue;
        if (!held.Mover) held.Mover = OpenThread(kMoveAccess, FALSE, held.Id);
        if (held.Mover && SetRip(held.Mover, held.Move->To)) {
            held.Moved = true;
            held.Rip = held.Move->To;
            continue;
        }
        const DWORD error = GetLastError();
        // A thread that ended meanwhile runs nothing any more.
        if (Exited(held.Handle)) continue;
        for (std::size_t k = 0; k < i; ++k) {
            FHeldThread& moved = g_hold.Threads[k];
            if (moved.Moved && SetRip(moved.Mover, moved.Move->From)) {
                moved.Moved = false;
                moved.Rip = moved.Move->From;
            }
        }
        return Fail(EHoldFailure::ThreadRefuses, held.Id,
                    "stands on a fix-up point of the change and cannot be moved; the bytes are put back",
                    held.Mover ? "SetThreadContext" : "OpenThread to set its context", error);
    }
    return true;
}

bool InstallThreadHold() {
    win::FindExitLock();
    g_hold.NextThread = nt::Proc<nt::GetNextThreadFn>(L"ntdll.dll", "NtGetNextThread");
    const bool writer = g_hold.NextThread && win::SetUpCodeWriter();
    g_hold.Installed = writer && win::OpenEngineTurn();
    if (g_hold.Installed) return true;
    const char* what = !g_hold.NextThread ? "cannot walk this process's threads"
                       : !writer         ? "cannot set up the page that writes code"
                                         : "cannot open the turn the engines of this process take";
    const char* call = !g_hold.NextThread ? "no NtGetNextThread" : !writer ? "VirtualAlloc" : "CreateMutexW";
    return Fail(EHoldFailure::SetupFailed, 0, what, call, GetLastError());
}

void RemoveThreadHold() { g_hold.Installed = false; }

// Without the table the ranges are whole pages of trampolines, where held
// threads may well stand: nothing to check.
bool HoldThreads(const FCodeRange*, std::size_t) { return HoldThreads(nullptr, 0, nullptr, 0); }

bool HoldThreads(const FCodeRange* changing, std::size_t count, const FIpFixup* fixups, std::size_t fixup_count) {
    ClearHoldFailure();
    if (!g_hold.Installed) {
        SetHoldFailure(EHoldFailure::SetupFailed);
        return false;
    }
    if (g_hold.Holding) return false;
    g_hold.Changing = changing;
    g_hold.ChangingCount = changing ? count : 0;
    g_hold.Fixups = fixups;
    g_hold.FixupCount = fixups ? fixup_count : 0;
    if (!win::TakeEngineTurn()) return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            // The thread in the way gets the processor for a moment.
            Sleep(0);
            SwitchToThread();
        }
        g_hold.Holding = true;
        win::TakeExitLock();
        if (HoldOnce()) return true;
        ResumeAll();
        g_hold.Holding = false;
        win::ReturnExitLock();
    }
    win::ReturnEngineTurn();
    return false;
}

bool AnyHeldThreadIn(std::uintptr_t begin, std::uintptr_t end) {
    for (std::size_t i = 0; i < g_hold.Count; ++i) {
        const FHeldThread& held = g_hold.Threads[i];
        // One whose position is unknown may be anywhere.
        if (held.Rip == kUnknownRip || (held.Rip >= begin && held.Rip < end)) return true;
    }
    return false;
}

// The moves were made with the writes (WriteCodeBatch); a release without
// writes moves nobody, since the bytes are still the ones the threads stand in.
void ReleaseThreads(const FIpFixup*, std::size_t) {
    if (!g_hold.Holding) return;
    ResumeAll();
    g_hold.Holding = false;
    g_hold.Fixups = nullptr;
    g_hold.FixupCount = 0;
    win::ReturnExitLock();
    win::ReturnEngineTurn();
}

}  // namespace camrig::mh
