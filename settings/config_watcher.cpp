#include "settings/config_watcher.h"

#include <cstdint>
#include <exception>
#include <string>

#include "controls/controls_worker.h"
#include "rig/camera_settings.h"
#include "log/log.h"
#include "settings/config_loader.h"

namespace {

constexpr DWORD kPathSize = 1000;

// A handle whose folder is gone stays signalled (or fails at once) while every
// re-arm fails, and waiting on it again would spin. It can never recover, since
// it names the deleted folder, so after this many re-arm failures in a row the
// watcher ends. A single failure only skips that signal's load.
constexpr int kMaxRearmFailures = 3;

// Live reload ends for good here, so the player is told once, in plain words.
void LogStopped(const std::string& folder, DWORD error) {
    const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    FLogger::Get().Print("Live reload stopped: %s %s (error %lu); restart the game to reload the config again",
                         gone ? "the config folder is gone:" : "cannot watch the config folder", folder.c_str(),
                         static_cast<unsigned long>(error));
}

void WatchConfigFolder(HMODULE module) {
    FLogger& log = FLogger::Get();

    char moduleName[kPathSize] = {};
    GetModuleFileNameA(module, moduleName, kPathSize);
    moduleName[kPathSize - 1] = '\0';
    char currentDirectory[kPathSize] = {};
    GetCurrentDirectoryA(kPathSize, currentDirectory);
    currentDirectory[kPathSize - 1] = '\0';

    // Fixed now: a later change of the current directory moves where each load
    // looks for config.ini, but not what is watched.
    const std::string folder = std::string(currentDirectory) + "\\" + ModuleBaseName(moduleName);
    log.Debug("Config Directory: %s", folder.c_str());

    const HANDLE change = FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
    log.Debug("change notification: %d %d", static_cast<int>(reinterpret_cast<std::intptr_t>(change)),
              static_cast<int>(GetLastError()));
    // Nothing to watch: end here rather than hold a thread that can only spin.
    if (change == INVALID_HANDLE_VALUE || change == nullptr) return;

    // The handle is never closed: it lives as long as the process.
    int rearmFailures = 0;
    DWORD rearmError = ERROR_SUCCESS;
    for (;;) {
        if (WaitForSingleObject(change, INFINITE) != WAIT_OBJECT_0) {
            // A failed re-arm before says more about why than the wait does.
            LogStopped(folder, rearmFailures > 0 ? rearmError : GetLastError());
            return;
        }
        // Re-arm before loading, so a save made during the load signals again
        // and is picked up by exactly one more load.
        if (!FindNextChangeNotification(change)) {
            rearmError = GetLastError();
            if (++rearmFailures >= kMaxRearmFailures) {
                LogStopped(folder, rearmError);
                return;
            }
            continue;
        }
        rearmFailures = 0;
        Settings.Load(module);
        ServiceBindings();
    }
}

}  // namespace

DWORD WINAPI ConfigWatcherThread(LPVOID module) {
    try {
        WatchConfigFolder(static_cast<HMODULE>(module));
    } catch (const std::exception& e) {
        FLogger::Get().Print("Config watcher stopped: %s", e.what());
    } catch (...) {
        FLogger::Get().Print("Config watcher stopped");
    }
    return 0;
}
