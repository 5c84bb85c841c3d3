/*
 * Turns UTF-8 paths into UTF-16 for the system's wide calls, and turns the paths those calls
 * return back into UTF-8. Failures come back as values: an empty string, false, an error code or
 * INVALID_HANDLE_VALUE. Running out of memory is reported the same way everywhere except in
 * WidePath, which lets std::bad_alloc through to its caller.
 */
#include "platform/win32/system_paths.h"

#include <cwchar>
#include <new>
#include <string_view>

namespace {

// UTF-8 to UTF-16 and back; a text that is not valid in its form has its bad
// sequences replaced, so a path never comes out cut short.
std::wstring Wide(std::string_view text) {
    // The conversion call treats a zero length as an error, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted, so the size
    // is exact: the 12 bytes of "D:\ゲーム" give 6 units.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// Extended-length paths: MAX_PATH is no limit for the wide calls' callers here.
constexpr DWORD kLongestPath = 32768;

// Accepts "C:\x", "C:/x" and "\\server"; refuses "C:x" and "\x", which still depend on the current
// folder or drive.
bool IsAbsolute(std::wstring_view path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

}  // namespace

std::wstring WidePath(const std::string& path) { return Wide(path); }

std::string ModuleFilePath(HMODULE module) {
    try {
        std::wstring path(kLongestPath, L'\0');
        const DWORD length = GetModuleFileNameW(module, path.data(), kLongestPath);
        // Zero means failure; a length that reaches the buffer size means the path did not fit,
        // and a cut path is worse than none.
        if (length == 0 || length >= kLongestPath) return {};
        // Drops the unused zeros, which Utf8 would otherwise convert as part of the path.
        path.resize(length);
        return Utf8(path);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string CurrentFolderPath() {
    try {
        std::wstring path(kLongestPath, L'\0');
        const DWORD length = GetCurrentDirectoryW(kLongestPath, path.data());
        if (length == 0 || length >= kLongestPath) return {};
        path.resize(length);
        return Utf8(path);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

HANDLE WatchFolder(const std::string& folder, DWORD filter) {
    try {
        return FindFirstChangeNotificationW(Wide(folder).c_str(), FALSE, filter);
    } catch (const std::bad_alloc&) {
        // Leaves the same traces as a failed system call, so the caller needs only one check.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

std::FILE* OpenPath(const std::string& path, const char* mode, DWORD* error) {
    std::FILE* file = nullptr;
    // Stands if a conversion throws before GetLastError is reached.
    DWORD code = ERROR_NOT_ENOUGH_MEMORY;
    try {
        // Clears any code left by an earlier call, so that it is not taken for the reason this
        // open failed.
        SetLastError(ERROR_SUCCESS);
        file = _wfopen(Wide(path).c_str(), Wide(mode).c_str());
        code = GetLastError();
    } catch (const std::bad_alloc&) {
    }
    // A failure without a system code still has to report an error, never ERROR_SUCCESS.
    if (file == nullptr && error != nullptr) *error = code == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : code;
    return file;
}

DWORD ProbeReadable(const std::string& path) {
    try {
        // Without FILE_SHARE_WRITE the open would fail whenever another program has the file open
        // for writing, even one that lets readers in.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
        CloseHandle(file);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

std::string LocalDataFolderPath() {
    try {
        std::wstring folder(kLongestPath, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), kLongestPath);
        // Zero covers a variable that is unset as well as one that is empty.
        if (length == 0 || length >= kLongestPath) return {};
        folder.resize(length);
        if (!IsAbsolute(folder)) return {};
        return Utf8(folder);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool FolderExists(const std::string& folder) {
    try {
        const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would take a
        // missing path for a folder.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool EnsureFolder(const std::string& folder) {
    try {
        const std::wstring wide = Wide(folder);
        if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
        // Creation also fails when the folder is already there, which counts as success; a plain
        // file of that name does not.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
