// camrig's inline-hook engine, behind the MinHook calling interface the plug-in
// is written against. Our own declarations and implementation.
//
// Every change of code (enable, disable, apply, remove, uninitialise, and a create
// whose trampoline goes on a page already in use) holds every other thread of
// the process while the bytes are written. On Windows the threads are
// suspended. On Linux each one is sent a real-time signal, SIGRTMIN+4 or the
// one CAMRIG_HOLD_SIGNAL names when MH_Initialize runs (a number, SIGRTMIN+N
// or SIGRTMAX-N), whose handler parks it. That has effects on the other
// threads which no use of signals avoids:
//  - a system call that is interrupted and cannot be restarted returns EINTR,
//    even under SA_RESTART: nanosleep, clock_nanosleep, poll, epoll_wait,
//    select, sigtimedwait and the like (see signal(7));
//  - a thread waiting in sigwaitinfo, sigtimedwait or on a signalfd whose set
//    holds the hold signal has it blocked: every hold fails while it waits,
//    and it may be handed the engine's request as one of its own signals;
//  - the handler is installed with SA_ONSTACK: a thread that has an alternate
//    signal stack is held on it, any other needs room on its own stack for a
//    signal frame;
//  - the host's own sends of that signal (raise, kill, sigqueue) go on to the
//    handler it installed before MH_Initialize; a handler it installs later
//    replaces the hold, and every change then fails;
//  - a thread that blocks the signal, or is stopped, cannot be held: every
//    thread is let go at once and the change fails, with the reason kept
//    (hold_failure.h); one that runs with it blocked may be in a moment's
//    mask, so the hold is tried again for some 20 ms, nobody held between
//    the attempts;
//  - while it is held, a thread of the normal scheduling policy runs with the
//    shortest slice the scheduler grants, so that its release preempts a
//    thread that spins; it gets its own slice, nice value and reset-on-fork
//    flag back before it leaves the handler.
// On Windows no signal reaches the host; the suspension has its own rules:
//  - a thread that cannot be opened or suspended (its suspend count at the
//    system's limit) fails the hold at once, with the system's error code;
//  - a thread someone else keeps suspended is held as it is, its count
//    raised by one and put back; if it has run, its position is read and
//    moved like any other's; if it has never run (a thread created
//    suspended), its position is not read and it counts as standing
//    anywhere, so no removed hook's slot is handed out again meanwhile;
//  - a held thread found inside the bytes being replaced, on no fix-up
//    point, fails the hold.
// On both systems the process's main thread, which runs a game's frames, is
// held last and let go first.
// A change that cannot hold the threads returns MH_UNKNOWN and leaves the
// code as it was.
#pragma once

#if defined(CAMRIG_MINHOOK_LIBRARY)

// Built with the MinHook library (CAMRIG_HOOK_ENGINE=minhook): its own header.
#include <MinHook.h>

#else

enum MH_STATUS : int {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_CREATED,
    MH_ERROR_ENABLED,
    MH_ERROR_DISABLED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_MODULE_NOT_FOUND,
    MH_ERROR_FUNCTION_NOT_FOUND,
};

// Stands for every created hook in the enable/disable calls.
#define MH_ALL_HOOKS nullptr

MH_STATUS MH_Initialize();
MH_STATUS MH_Uninitialize();

// Builds the trampoline for target and writes it to *original; the hook is not active yet.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
// Once a hook is removed (or the engine uninitialised), its trampoline goes
// to another hook as soon as a later change of code finds no thread inside
// it: a detour must not call it after that.
MH_STATUS MH_RemoveHook(void* target);

MH_STATUS MH_EnableHook(void* target);
MH_STATUS MH_DisableHook(void* target);
MH_STATUS MH_QueueEnableHook(void* target);
MH_STATUS MH_QueueDisableHook(void* target);
MH_STATUS MH_ApplyQueued();

const char* MH_StatusToString(MH_STATUS status);

#endif
