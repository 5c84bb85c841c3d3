#include "runtime/dll_main.h"

#include "controls/controls_worker.h"
#include "hooks/hook_installer.h"
#include "platform/minhook/minhook.h"
#include "recorder/recorder.h"
#include "rig/camera_settings.h"
#include "log/log.h"
#include "settings/config_loader.h"
#include "settings/config_watcher.h"

namespace {

// Everything the worker threads use (log name, settings, the hook engine) is
// in place before either thread is created.
void Attach(HMODULE module) {
    // Fails for this module (it has static TLS), so the entry point and the
    // runtime's TLS callbacks still run at every thread's start and end: both
    // must stay cheap there (DllMain does nothing for those reasons).
    DisableThreadLibraryCalls(module);
    // The watcher, the installer and the detours run this module's code for as
    // long as the process lives, and none of them can be stopped from here, so
    // a FreeLibrary must never unmap it: pinned, it stays until the process
    // ends. Should pinning fail, the load goes on as before.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<const wchar_t*>(&DllMain), &pinned);
    MH_Initialize();

    char fileName[1000] = {};
    // Without a name the log keeps its load-time name rather than a bare ".log".
    const bool named = GetModuleFileNameA(module, fileName, sizeof fileName) != 0;
    if (named) {
        fileName[sizeof fileName - 1] = '\0';
        LogFilePath = ModuleBaseName(fileName) + ".log";
    }

    SetControlsModule(module);
    Settings.Load(module);
    if (named) StartRecorder(ReadSetting(Settings.RecorderSeconds), ModuleBaseName(fileName));

    if (ReadSetting(Settings.TrackConfigChanges)) {
        CreateThread(nullptr, 0, ConfigWatcherThread, module, 0, nullptr);
    }
    CreateThread(nullptr, 0, HookInstallerThread, nullptr, 0, nullptr);
}

}  // namespace

BOOL WINAPI DllMain(HMODULE module, DWORD reason, LPVOID reserved) {
    // The loader must never see an exception, and the load never fails.
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            Attach(module);
        } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
            // Unloaded from a process that goes on (only when pinning failed,
            // or on Linux at exit, where the glue passes no reserved pointer):
            // take the detours out.
            // When the process itself ends (reserved set), its other threads
            // have already been stopped wherever they stood, the installer
            // perhaps inside the hook engine with its lock held; shutting
            // the engine down then would wait on that lock for ever. The
            // detours go with the process.
            MH_Uninitialize();
        }
    } catch (...) {
    }
    return TRUE;
}
