#include "settings/config_watcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "controls/controls_worker.h"
#include "log/log.h"
#include "platform/win32/system_paths.h"
#include "rig/camera_settings.h"
#include "settings/config_loader.h"

namespace {

using FClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Writes, and files created, deleted or renamed: an editor that saves by
// writing a temporary file and renaming it over config.ini changes no
// last-write time of config.ini, only its name.
constexpr DWORD kChangeFilter = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME;

// A save is over once the folder has been quiet this long. One save is a
// handful of changes close together (the write, the temporary file's rename,
// a backup), and each would otherwise be a load of its own, the first perhaps
// of a file still being written. Short, since every reload waits it out.
constexpr milliseconds kQuietTime{10};
// A folder that never falls quiet (a program writing into it all the time)
// still gets its load after this long.
constexpr milliseconds kLongestSettle{1000};

// Pauses between tries to open a file that is not ready: growing, bounded.
constexpr milliseconds kFirstRetryPause{20};
constexpr milliseconds kLongestRetryPause{500};
// A file that nobody may read for now (held shut by a virus scan or a backup
// tool): after this long the load runs and reports what it finds.
constexpr milliseconds kBusyPatience{10000};
// A config.ini missing (or pending deletion) right after a change may be a
// moment away from being renamed in.
constexpr milliseconds kMissingPatience{250};

// A handle whose folder is gone stays signalled (or fails at once) while every
// re-arm fails, and waiting on it again would spin. It can never recover, since
// it names the deleted folder, so after this many re-arm failures in a row the
// watcher ends. A single failure only skips that signal's load.
constexpr int kMaxRearmFailures = 3;

std::string Described(DWORD error) {
    const std::string text = ErrorText(error);
    return "error " + std::to_string(error) + (text.empty() ? "" : ": " + text);
}

// Live reload ends for good here, so the player is told once, in plain words.
void LogStopped(const std::string& folder, DWORD error) {
    const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    FLogger::Get().Print("Live reload stopped: %s %s (error %lu); restart the game to reload the config again",
                         gone ? "the config folder is gone:" : "cannot watch the config folder", folder.c_str(),
                         static_cast<unsigned long>(error));
}

struct FWatch {
    HANDLE Change = INVALID_HANDLE_VALUE;
    int RearmFailures = 0;
    DWORD RearmError = ERROR_SUCCESS;
    DWORD StopError = ERROR_SUCCESS;  // why the watch failed for good
};

enum class EWaited { Changed, Quiet, Failed };

// Waits up to `wait` for a change and re-arms the handle after one, so that a
// change made from then on signals again.
EWaited WaitForChange(FWatch& watch, DWORD wait) {
    const DWORD waited = WaitForSingleObject(watch.Change, wait);
    if (waited == WAIT_TIMEOUT) return EWaited::Quiet;
    if (waited != WAIT_OBJECT_0) {
        // A failed re-arm before says more about why than the wait does.
        watch.StopError = watch.RearmFailures > 0 ? watch.RearmError : GetLastError();
        return EWaited::Failed;
    }
    if (!FindNextChangeNotification(watch.Change)) {
        watch.RearmError = GetLastError();
        if (++watch.RearmFailures >= kMaxRearmFailures) {
            watch.StopError = watch.RearmError;
            return EWaited::Failed;
        }
        return EWaited::Changed;
    }
    watch.RearmFailures = 0;
    return EWaited::Changed;
}

DWORD Millis(milliseconds span) { return static_cast<DWORD>(std::max<milliseconds::rep>(0, span.count())); }

enum class ESettled { Load, Skip, Failed };

// After a change: waits until the folder is quiet and config.ini can be
// opened, then says to load. The quiet time is what keeps a file still being
// written from being loaded: a writer that pauses longer than it mid-file
// gets a load of the part written so far, and one more of the whole file when
// it writes the rest. Nothing here may shut a writer out: that would make an
// editor's save fail. A change meanwhile starts
// the wait again, so one save is one load; every patience counts from the
// first change, so a folder that keeps changing still gets its load. A change
// that a failed re-arm reported gives no load: the next change brings one.
ESettled AwaitSettledFile(FWatch& watch, const std::string& folder, const std::string& configPath) {
    const FClock::time_point firstChange = FClock::now();
    const auto sinceFirstChange = [&] { return std::chrono::duration_cast<milliseconds>(FClock::now() - firstChange); };
    for (;;) {
        // Sleeps first and then looks, rather than waiting on the handle: a
        // handle that stays signalled with nothing changing (Wine's, on a
        // folder pending deletion) must not turn this into a busy loop.
        for (;;) {
            std::this_thread::sleep_for(kQuietTime);
            const EWaited waited = WaitForChange(watch, 0);
            if (waited == EWaited::Failed) return ESettled::Failed;
            if (waited == EWaited::Quiet) break;
            if (sinceFirstChange() >= kLongestSettle) break;
        }
        if (watch.RearmFailures > 0) return ESettled::Skip;

        milliseconds pause = kFirstRetryPause;
        for (;;) {
            const milliseconds waited = sinceFirstChange();
            const DWORD error = ProbeReadable(configPath);
            if (error == ERROR_SUCCESS) return ESettled::Load;
            milliseconds patience{0};
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) patience = kBusyPatience;
            else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED)
                patience = kMissingPatience;
            if (waited >= patience) {
                // The watched folder itself went: its handle can never
                // signal again (Windows does not even wake it), so the
                // watch ends here instead of loading a file that is gone.
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                    if (!FolderExists(folder)) {
                        watch.StopError = ERROR_FILE_NOT_FOUND;
                        return ESettled::Failed;
                    }
                }
                // Out of patience: the load says what is wrong with the file.
                return ESettled::Load;
            }

            const EWaited next = WaitForChange(watch, Millis(pause));
            if (next == EWaited::Failed) return ESettled::Failed;
            if (next == EWaited::Changed) break;  // more is being written: settle again
            pause = std::min(pause * 2, kLongestRetryPause);
        }
    }
}

void WatchConfigFolder(HMODULE module) {
    FLogger& log = FLogger::Get();

    const std::string baseName = ModuleBaseName(ModuleFilePath(module));
    // Fixed now: a later change of the current directory moves where each load
    // looks for config.ini, but not what is watched.
    const std::string folder = CurrentFolderPath() + "\\" + baseName;
    // Relative, as the loader opens it.
    const std::string configPath = baseName + "\\config.ini";
    log.Debug("Config Directory: %s", folder.c_str());

    FWatch watch;
    watch.Change = WatchFolder(folder, kChangeFilter);
    const DWORD watchError = GetLastError();
    log.Debug("change notification: %d %d", static_cast<int>(reinterpret_cast<std::intptr_t>(watch.Change)),
              static_cast<int>(watchError));
    // Nothing to watch: say so once and end here rather than hold a thread
    // that can only spin.
    if (watch.Change == INVALID_HANDLE_VALUE || watch.Change == nullptr) {
        log.Print("Live reload cannot start: cannot watch the config folder %s (%s); edits take effect at the next start",
                  folder.c_str(), Described(watchError).c_str());
        return;
    }

    // Closed only when the watch ends: an open handle keeps Windows from
    // removing the folder, so a player could neither delete nor remake it.
    for (;;) {
        if (WaitForChange(watch, INFINITE) == EWaited::Failed) break;
        const ESettled settled = AwaitSettledFile(watch, folder, configPath);
        if (settled == ESettled::Failed) break;
        if (settled == ESettled::Load) {
            Settings.Load(module);
            ServiceBindings();
        }
    }
    FindCloseChangeNotification(watch.Change);
    LogStopped(folder, watch.StopError);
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
