#include "platform/win32/system_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/win32/native_path.h"
#include "platform/win32/posix/internal.h"

namespace {

// The stand-in's paths come back in Windows form; an absolute one starts "\".
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::string ModuleFilePath(HMODULE module) {
    char path[PATH_MAX + 1] = {};
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path) return {};
    return std::string(path, length);
}

std::string CurrentFolderPath() {
    char path[PATH_MAX + 1] = {};
    const DWORD length = GetCurrentDirectoryA(sizeof path, path);
    if (length == 0 || length >= sizeof path) return {};
    return std::string(path, length);
}

HANDLE WatchFolder(const std::string& folder, DWORD filter) {
    return FindFirstChangeNotificationA(folder.c_str(), FALSE, filter);
}

std::FILE* OpenPath(const std::string& path, const char* mode, DWORD* error) {
    std::FILE* file = nullptr;
    try {
        file = std::fopen(NativePath(path).c_str(), mode);
    } catch (...) {
        errno = ENOMEM;
    }
    if (file == nullptr && error != nullptr) *error = win32_posix::SetLastErrorFromErrno(errno);
    return file;
}

// Linux has no share modes: nothing can hold a file shut to readers, so only
// whether it can be opened at all is asked.
DWORD ProbeReadable(const std::string& path) {
    try {
        const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return win32_posix::SetLastErrorFromErrno(errno);
        close(fd);
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

std::string LocalDataFolderPath() {
    // The XDG rules: a relative XDG_STATE_HOME is to be ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); IsAbsolute(state)) {
        std::string folder = state;
        for (char& c : folder) c = c == '/' ? '\\' : c;
        return folder;
    }
    const char* home = std::getenv("HOME");
    if (!IsAbsolute(home)) return {};
    std::string folder = std::string(home) + "/.local";
    // ~/.local/state may not exist yet; it is made as the XDG rules say,
    // private to the user.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    folder += "/state";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    for (char& c : folder) c = c == '/' ? '\\' : c;
    return folder;
}

bool FolderExists(const std::string& folder) {
    try {
        struct stat info{};
        return stat(NativePath(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    } catch (...) {
        return false;
    }
}

bool EnsureFolder(const std::string& folder) {
    try {
        const std::string native = NativePath(folder);
        if (mkdir(native.c_str(), 0700) == 0) return true;
        struct stat info{};
        return errno == EEXIST && stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    } catch (...) {
        return false;
    }
}
