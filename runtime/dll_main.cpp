#include "runtime/dll_main.h"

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
    DisableThreadLibraryCalls(module);
    MH_Initialize();

    char fileName[1000] = {};
    // Without a name the log keeps its load-time name rather than a bare ".log".
    const bool named = GetModuleFileNameA(module, fileName, sizeof fileName) != 0;
    if (named) {
        fileName[sizeof fileName - 1] = '\0';
        LogFilePath = ModuleBaseName(fileName) + ".log";
    }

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
            // Unloaded from a process that goes on: take the detours out.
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
