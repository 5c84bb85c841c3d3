#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/posix/internal.h"

namespace win32_posix {
char ProcessHandleTag;
}

using namespace win32_posix;

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// What a process may still open of itself once its rights are hardened.
constexpr DWORD kLimitedAccess = 0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */ | 0x100000 /* SYNCHRONIZE */;

HANDLE OpenProcess(DWORD access, BOOL, DWORD processId) {
    if (processId == static_cast<DWORD>(getpid())) {
        // A process that made itself undumpable refuses debugging rights as
        // a Windows process with a hardened security descriptor refuses them,
        // to itself as well.
        if (prctl(PR_GET_DUMPABLE) == 0 && (access & ~kLimitedAccess) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return &ProcessHandleTag;
    }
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
