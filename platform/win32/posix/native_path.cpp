/*
 * Turns a path's backslashes into slashes for POSIX calls.
 */
#include "platform/win32/native_path.h"

#include <algorithm>

std::string NativePath(std::string_view windowsPath) {
    std::string path(windowsPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
