#include "platform/win32/system_paths.h"

// Both systems give the same words, so a log reads the same on either. Only
// the codes a file or folder operation of the plug-in meets are named.
std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return "not found";
        case ERROR_PATH_NOT_FOUND: return "folder not found";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
        case ERROR_WRITE_PROTECT: return "the drive is write-protected";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "in use by another program";
        default: return "";
    }
}
