#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/win32/posix/internal.h"

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
    char path[PATH_MAX];
    if (getcwd(path, sizeof path) == nullptr) {
        win32_posix::SetLastErrorFromErrno(errno);
        return 0;
    }
    const std::size_t length = std::strlen(path);
    // Too small (or no buffer): the size needed, NUL included; the buffer is left
    // as it was.
    if (buffer == nullptr || size <= length) return static_cast<DWORD>(length + 1);
    return static_cast<DWORD>(win32_posix::CopyWindowsForm(path, length, buffer, size));
}
