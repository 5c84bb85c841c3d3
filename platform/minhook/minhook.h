// camrig's inline-hook engine, behind the MinHook calling interface the plug-in
// is written against. Our own declarations and implementation.
//
// Every change of code (enable, disable, apply, remove, uninitialise, and a
// create whose trampoline goes on a page already in use) holds every other
// thread of the process while the bytes are written: on Linux with a
// real-time signal (SIGRTMIN+4, or CAMRIG_HOLD_SIGNAL), on Windows by
// suspension. What that does to the other threads, the targets refused and
// why, and the engine's layout are in docs/hook-engine.md. A change that
// cannot hold the threads returns MH_UNKNOWN and leaves the code as it was;
// LastHoldFailureText() (hold_failure.h) says why.
//
// Every call but MH_Initialize and MH_StatusToString returns
// MH_ERROR_NOT_INITIALIZED while the engine is not initialised, and those
// naming a target never created MH_ERROR_NOT_CREATED. The calls are
// serialised: any thread may make them. Engines built from
// this code into other modules of the same process take turns with this one.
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

// Sets up the thread hold (on Linux, installs the hold signal's handler).
// MH_ERROR_ALREADY_INITIALIZED when it is; MH_UNKNOWN when the hold cannot be
// set up (a CAMRIG_HOLD_SIGNAL that names no real-time signal, no handler).
MH_STATUS MH_Initialize();

// Disables every enabled hook in one change, removes every hook and takes the
// hold down. A hook that cannot be disabled (MH_UNKNOWN, MH_ERROR_MEMORY_PROTECT)
// leaves the engine initialised with that hook still known, the others put
// back one by one, so that the caller can try again. The trampolines are
// retired, not freed: a thread may still be inside one.
MH_STATUS MH_Uninitialize();

// Plans a hook of target: decodes its entry, builds the trampoline that runs
// the displaced instructions and goes on in the function, and writes its
// address to *original (when original is not null). The hook is not active
// yet. MH_ERROR_NOT_EXECUTABLE: target or detour is not executable memory.
// MH_ERROR_ALREADY_CREATED: target is hooked already. MH_ERROR_UNSUPPORTED_FUNCTION:
// a target whose patch could break the code around it (docs/hook-engine.md
// lists them: branches into the patched bytes from the function's own parts
// or jump tables, a call returning into them, a function shorter than the
// patch, a shared mapping, another hook's patch or the engine's own
// trampolines, a displaced call under shadow stacks). MH_ERROR_MEMORY_PROTECT:
// bytes no enable could ever write. MH_ERROR_MEMORY_ALLOC: no trampoline memory
// within reach. Nothing is written to the target.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);

// Disables the hook if enabled (as MH_DisableHook, whose failure it returns)
// and forgets it. Once a hook is removed (or the engine uninitialised), its
// trampoline goes to another hook as soon as a later change of code finds no
// thread inside it: a detour must not call it after that.
MH_STATUS MH_RemoveHook(void* target);

// Writes the jump to the detour over target (MH_ALL_HOOKS: every hook not
// enabled, in one change). A held thread standing among the displaced
// instructions resumes at their copy in the trampoline. MH_ERROR_ENABLED:
// already on. MH_UNKNOWN: the threads could not be held; nothing changed.
// MH_ERROR_MEMORY_PROTECT: the page could not be written; nothing changed.
MH_STATUS MH_EnableHook(void* target);

// Puts the original bytes back (MH_ALL_HOOKS: every enabled hook, in one
// change); a thread inside the trampoline's copies resumes in the function.
// MH_ERROR_DISABLED: already off; otherwise as MH_EnableHook.
MH_STATUS MH_DisableHook(void* target);

// Record the wanted state for the next MH_ApplyQueued; nothing is written.
// MH_ERROR_NOT_CREATED for a target never created.
MH_STATUS MH_QueueEnableHook(void* target);
MH_STATUS MH_QueueDisableHook(void* target);

// Applies every queued change in one hold, all of them or none.
MH_STATUS MH_ApplyQueued();

// The status's name, "(unknown)" for a value that is none.
const char* MH_StatusToString(MH_STATUS status);

#endif
