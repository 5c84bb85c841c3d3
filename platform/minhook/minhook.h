// camrig's inline-hook engine, behind the MinHook calling interface the plug-in
// is written against. Our own declarations and implementation.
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
