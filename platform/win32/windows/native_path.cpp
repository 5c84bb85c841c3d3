#include "platform/win32/native_path.h"

// Windows opens the plug-in's own spelling of a path as it is.
std::string NativePath(std::string_view windowsPath) {
    return std::string(windowsPath);
}
