#include <cerrno>

#include "platform/win32/posix/internal.h"

namespace {
// Static TLS: the plug-in is loaded late (dlopen), and a dynamically allocated
// TLS block for this one word is both slower and misread by LeakSanitizer's
// exit-time scan of blocked threads.
thread_local DWORD LastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;
}

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD code) { LastError = code; }

namespace win32_posix {

DWORD SetLastErrorFromErrno(int error) {
    DWORD code;
    switch (error) {
        case 0: code = ERROR_SUCCESS; break;
        case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: code = ERROR_PATH_NOT_FOUND; break;
        case EACCES:
        case EPERM:
        case EISDIR:  // Windows refuses to open a folder as a file so
        case EROFS: code = ERROR_ACCESS_DENIED; break;
        case EBADF: code = ERROR_INVALID_HANDLE; break;
        case ENOMEM:
        case ENOSPC:
        case EMFILE:
        case ENFILE:
        case EAGAIN: code = ERROR_NOT_ENOUGH_MEMORY; break;
        case ERANGE: code = ERROR_INSUFFICIENT_BUFFER; break;
        default: code = ERROR_INVALID_PARAMETER; break;
    }
    SetLastError(code);
    return code;
}

std::size_t CopyWindowsForm(const char* text, std::size_t length, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t count = length < size ? length : size - 1;
    for (std::size_t i = 0; i < count; ++i) buffer[i] = text[i] == '/' ? '\\' : text[i];
    buffer[count] = '\0';
    return count;
}

}  // namespace win32_posix
