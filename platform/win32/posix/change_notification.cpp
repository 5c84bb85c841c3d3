// Folder change notifications over inotify.
//
// A handle is level-triggered like its Windows counterpart: once a change has
// been seen it stays signalled until FindNextChangeNotification re-arms it, and
// re-arming drops every event queued so far, so any number of changes before a
// wait come out as one signal.
//
// When the watched folder itself goes away (deleted, or its file system
// unmounted), the next wait returns WAIT_OBJECT_0 once so the waiter wakes;
// FindNextChangeNotification then fails with ERROR_FILE_NOT_FOUND, and from then
// on every wait fails at once (WAIT_FAILED, ERROR_INVALID_HANDLE) and every
// re-arm fails as before. A waiter therefore never blocks on a dead handle and
// always has a failing return value to stop on.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/native_path.h"
#include "platform/win32/posix/internal.h"

using namespace win32_posix;

namespace {

enum class EChangeState { Armed, Signalled, FolderGone, Dead };

struct FChangeHandle {
    int Fd = -1;
    std::uint32_t Events = 0;  // the inotify events that count as a change
    EChangeState State = EChangeState::Armed;
};

// Live handles, so that a stray or closed handle is recognised instead of being
// dereferenced.
std::mutex RegistryLock;
std::vector<FChangeHandle*>& Registry() {
    static auto* registry = new std::vector<FChangeHandle*>;
    return *registry;
}

FChangeHandle* Lookup(HANDLE handle) {
    std::lock_guard lock(RegistryLock);
    auto& handles = Registry();
    auto it = std::find(handles.begin(), handles.end(), static_cast<FChangeHandle*>(handle));
    return it == handles.end() ? nullptr : *it;
}

// What counts as a new last-write time of a file directly in the folder. A
// file renamed into the folder keeps the time it had, so, as on Windows, only
// a watch for file names sees it.
constexpr std::uint32_t kLastWriteEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// A file created, deleted or renamed in the folder (either end of a rename).
constexpr std::uint32_t kFileNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr DWORD kSupportedFilters = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME;

std::uint32_t EventsFor(DWORD filter) {
    return ((filter & FILE_NOTIFY_CHANGE_LAST_WRITE) ? kLastWriteEvents : 0u) |
           ((filter & FILE_NOTIFY_CHANGE_FILE_NAME) ? kFileNameEvents : 0u);
}

enum class EDrained { Nothing, Change, FolderGone };

// Reads every queued event without blocking and says what they amount to.
EDrained Drain(int fd, std::uint32_t events) {
    EDrained result = EDrained::Nothing;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t offset = 0; offset < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            offset += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & kFolderGone) return EDrained::FolderGone;
            if (event.mask & IN_Q_OVERFLOW) result = EDrained::Change;  // something was lost: assume a change
            else if ((event.mask & events) && !(event.mask & IN_ISDIR)) result = EDrained::Change;
        }
    }
    return result;
}

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

DWORD ErrorForMissingFolder(const std::string& path) {
    // Windows tells a missing folder (its parent exists) from a missing path.
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const auto slash = parent.find_last_of('/');
    parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : parent.substr(0, slash);
    struct stat info{};
    return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace

HANDLE FindFirstChangeNotificationA(const char* path, BOOL watchSubtree, DWORD filter) {
    // Only what the plug-in asks for is supported: one folder, last-write
    // changes and file names.
    if (path == nullptr || watchSubtree != FALSE || filter == 0 || (filter & ~kSupportedFilters) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        const std::string folder = NativePath(path);
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        const std::uint32_t events = EventsFor(filter);
        if (inotify_add_watch(fd, folder.c_str(), events | IN_DELETE_SELF | IN_ONLYDIR) < 0) {
            const int error = errno;
            close(fd);
            if (error == ENOENT) SetLastError(ErrorForMissingFolder(folder));
            else if (error == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
            else SetLastErrorFromErrno(error);
            return INVALID_HANDLE_VALUE;
        }
        auto* handle = new FChangeHandle{fd, events, EChangeState::Armed};
        std::lock_guard lock(RegistryLock);
        Registry().push_back(handle);
        return handle;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL FindNextChangeNotification(HANDLE change) {
    FChangeHandle* handle = Lookup(change);
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (handle->State == EChangeState::Armed || handle->State == EChangeState::Signalled) {
        if (Drain(handle->Fd, handle->Events) == EDrained::FolderGone) handle->State = EChangeState::FolderGone;
    }
    if (handle->State == EChangeState::FolderGone || handle->State == EChangeState::Dead) {
        handle->State = EChangeState::Dead;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    handle->State = EChangeState::Armed;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    FChangeHandle* handle = Lookup(object);
    if (handle == nullptr) {
        // Threads and processes cannot be waited on here.
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const long long deadline = milliseconds == INFINITE ? 0 : MonotonicMs() + milliseconds;
    for (;;) {
        switch (handle->State) {
            case EChangeState::Signalled:
            case EChangeState::FolderGone: return WAIT_OBJECT_0;
            case EChangeState::Dead: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
            case EChangeState::Armed: break;
        }
        int timeout = -1;
        if (milliseconds != INFINITE) {
            // Past the deadline the queue is still looked at once.
            const long long left = std::max(0LL, deadline - MonotonicMs());
            timeout = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
        }
        pollfd wait{handle->Fd, POLLIN, 0};
        const int ready = poll(&wait, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno(errno);
            return WAIT_FAILED;
        }
        if (ready == 0) {
            if (milliseconds != INFINITE) return WAIT_TIMEOUT;
            continue;
        }
        // Events that are not a file's new last-write time (a subfolder's) are
        // consumed and the wait goes on.
        switch (Drain(handle->Fd, handle->Events)) {
            case EDrained::Change: handle->State = EChangeState::Signalled; break;
            case EDrained::FolderGone: handle->State = EChangeState::FolderGone; break;
            case EDrained::Nothing: break;
        }
    }
}

BOOL FindCloseChangeNotification(HANDLE change) {
    if (CloseChangeNotification(change)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

namespace win32_posix {

bool CloseChangeNotification(HANDLE change) {
    FChangeHandle* handle = nullptr;
    {
        std::lock_guard lock(RegistryLock);
        auto& handles = Registry();
        auto it = std::find(handles.begin(), handles.end(), static_cast<FChangeHandle*>(change));
        if (it == handles.end()) return false;
        handle = *it;
        handles.erase(it);
    }
    close(handle->Fd);
    delete handle;
    return true;
}

}  // namespace win32_posix
