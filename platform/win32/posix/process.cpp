#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/posix/internal.h"

namespace win32_posix {
char ProcessHandleTag;
}

using namespace win32_posix;

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    if (processId == static_cast<DWORD>(getpid())) return &ProcessHandleTag;
    // Only the own process can be opened here. Another live process is refused as
    // Windows refuses one without rights; a process id in use by nobody is an
    // invalid parameter there too.
    const bool exists = processId != 0 && processId <= 0x7FFFFFFF && (kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM);
    SetLastError(exists ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == &ProcessHandleTag || handle == &ThreadHandleTag) return TRUE;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && CloseChangeNotification(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
