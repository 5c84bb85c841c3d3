/*
 * Loads a DLL by path and, on failure, turns the system's error code into one line of text.
 */
#include <windows.h>

#include "simhost/plugin_loader.h"

bool LoadPlugin(const std::string& path, std::string& error) {
    // The colon counts as a path too, so a drive-relative name such as "C:mod.dll" gets no prefix.
    const bool bare = path.find_first_of("\\/:") == std::string::npos;
    const std::string byPath = bare ? ".\\" + path : path;
    if (LoadLibraryA(byPath.c_str())) return true;
    // Fetched at once, before another system call can replace it.
    const DWORD code = GetLastError();
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    error = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    return false;
}
