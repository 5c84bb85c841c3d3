#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/system_paths.h"
#include "platform/win32/win32.h"

// The entry point may assign this from the library's load constructor, which can
// run before ordinary dynamic initialisers of the module; the early priority makes
// sure the load-time value is in place first and is never written over later.
// The path is never destroyed (the union's destructor leaves it be): the watcher
// and the detours keep running while exit() destroys the library's statics, and
// a line written then must not read a freed path.
namespace {
union FLogPathStorage {
    std::string Path;
    FLogPathStorage() : Path("unknown_module.log") {}
    ~FLogPathStorage() {}
};
FLogPathStorage LogPathStorage CAMRIG_EARLY_INIT;
}  // namespace
std::string& LogFilePath = LogPathStorage.Path;

namespace {

// Opens the log in the given mode; null when the location cannot be written or
// the path cannot even be built.
std::FILE* OpenLog(const char* mode, DWORD* error = nullptr) noexcept {
    try {
        return OpenPath(LogFilePath, mode, error);
    } catch (...) {
        if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

// Lines from several threads must not interleave. Each line is formatted in
// full, line end included, and then written in one piece, with no lock and no
// shared handle.
#if defined(_WIN32)

// The log is a text file: "\r\n" here, after every line break a message holds
// too. Windows' C runtime would append in two steps (seek to the end, then
// write) and split a text-mode write where it inserts each '\r', so the line
// goes out in one WriteFile on a handle with append-only access. Wine does not
// make such appends atomic across handles, so the plug-in's own threads also
// take turns; the lock is plain data, never destroyed, and held only for the
// write.
constexpr char kLineEnd[] = "\r\n";
SRWLOCK WriteTurn = SRWLOCK_INIT;

// Returns ERROR_SUCCESS, or why the file could not be opened.
DWORD WriteWhole(bool truncate, const char* line, std::size_t size) noexcept {
    // A line break inside the message becomes "\r\n" as well.
    std::size_t breaks = 0;
    for (std::size_t i = 0; i + 2 < size; ++i) breaks += line[i] == '\n';
    char* translated = nullptr;
    if (breaks > 0 && (translated = static_cast<char*>(std::malloc(size + breaks))) != nullptr) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (line[i] == '\n' && i + 2 < size) translated[out++] = '\r';
            translated[out++] = line[i];
        }
        line = translated;
        size = out;
    }

    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    AcquireSRWLockExclusive(&WriteTurn);
    try {
        file = CreateFileW(WidePath(LogFilePath).c_str(), truncate ? GENERIC_WRITE : FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    } catch (...) {
    }
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&WriteTurn);
    std::free(translated);
    return error;
}

#else

constexpr char kLineEnd[] = "\n";

// An unbuffered stream turns the one fwrite into a single write() on a
// descriptor opened with O_APPEND ("a+"): the kernel appends it as one piece.
DWORD WriteWhole(bool truncate, const char* line, std::size_t size) noexcept {
    DWORD error = ERROR_SUCCESS;
    std::FILE* file = OpenLog(truncate ? "w+" : "a+", &error);
    if (file == nullptr) return error;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fwrite(line, 1, size, file);
    std::fclose(file);
    return ERROR_SUCCESS;
}

#endif

constexpr std::size_t kLineEndSize = sizeof kLineEnd - 1;

// Conversions render as the system's own C runtime renders them. libstdc++
// on mingw-w64 routes printf to mingw-w64's replacement, which prints "%p" in
// lower case; Windows prints it as 16 upper-case digits, and so does the log.
#if defined(__MINGW32__)
extern "C" int __cdecl __ms_vfprintf(std::FILE* file, const char* format, std::va_list args);

int FormatText(char* buffer, std::size_t size, const char* format, std::va_list args) noexcept {
    std::va_list measure;
    va_copy(measure, args);
    const int length = _vscprintf(format, measure);
    va_end(measure);
    if (length < 0 || size == 0) return length;
    // The runtime's own call leaves a full buffer without its terminator.
    _vsnprintf(buffer, size, format, args);
    buffer[static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1] = '\0';
    return length;
}

void PrintText(std::FILE* file, const char* format, std::va_list args) noexcept { __ms_vfprintf(file, format, args); }
#else
int FormatText(char* buffer, std::size_t size, const char* format, std::va_list args) noexcept {
    return std::vsnprintf(buffer, size, format, args);
}

void PrintText(std::FILE* file, const char* format, std::va_list args) noexcept { std::vfprintf(file, format, args); }
#endif

// Prefix plus a typical message fits here; longer lines go to the heap.
constexpr std::size_t kStackLine = 1024;

// Returns ERROR_SUCCESS once the line is out, else why the file could not be
// opened (a line that cannot even be formatted counts as written).
DWORD WriteLine(bool truncate, const char* format, std::va_list args) noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);

    char stackLine[kStackLine];
    int prefixLength = std::snprintf(stackLine, sizeof stackLine, "[%02d-%02d-%02d %02d:%02d:%02d.%03d] ",
                                     now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                     now.wMilliseconds);
    if (prefixLength < 0) return ERROR_SUCCESS;
    const std::size_t prefix = static_cast<std::size_t>(prefixLength);

    std::va_list measure;
    va_copy(measure, args);
    int messageLength = FormatText(stackLine + prefix, sizeof stackLine - prefix, format, measure);
    va_end(measure);
    if (messageLength < 0) return ERROR_SUCCESS;
    const std::size_t text = prefix + static_cast<std::size_t>(messageLength);
    const std::size_t total = text + kLineEndSize;

    if (total < sizeof stackLine) {
        std::memcpy(stackLine + text, kLineEnd, kLineEndSize);
        return WriteWhole(truncate, stackLine, total);
    }

    char* heapLine = static_cast<char*>(std::malloc(total + 1));
    if (heapLine == nullptr) {
        // Out of memory: the message still goes out whole, only perhaps in
        // more than one write (the text-mode stream supplies the line end).
        DWORD error = ERROR_SUCCESS;
        std::FILE* file = OpenLog(truncate ? "w" : "a", &error);
        if (file == nullptr) return error;
        std::fwrite(stackLine, 1, prefix, file);
        PrintText(file, format, args);
        std::fputc('\n', file);
        std::fclose(file);
        return ERROR_SUCCESS;
    }
    std::memcpy(heapLine, stackLine, prefix);
    FormatText(heapLine + prefix, text - prefix + 1, format, args);
    std::memcpy(heapLine + text, kLineEnd, kLineEndSize);
    const DWORD error = WriteWhole(truncate, heapLine, total);
    std::free(heapLine);
    return error;
}

DWORD WriteFormatted(bool truncate, const char* format, ...) noexcept CAMRIG_PRINTF_FORMAT(2, 3);
DWORD WriteFormatted(bool truncate, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const DWORD error = WriteLine(truncate, format, args);
    va_end(args);
    return error;
}

bool IsAbsolutePath(const std::string& path) {
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() >= 2 && path[1] == ':');
}

// The game folder (protected store folders, Program Files, Controlled Folder
// Access) does not let the log be created: the run's log goes to the user's own
// application data instead, under the same file name, and its first line says
// why. True when the run's log is there now.
bool MoveLogToUserFolder(DWORD error) noexcept {
    try {
        const std::string data = LocalDataFolderPath();
        if (data.empty()) return false;
        const std::string folder = data + "\\camrig";
        if (!EnsureFolder(folder)) return false;

        const std::string wanted = IsAbsolutePath(LogFilePath) ? LogFilePath : CurrentFolderPath() + "\\" + LogFilePath;
        const std::string name = LogFilePath.substr(LogFilePath.find_last_of("\\/") + 1);
        const std::string text = ErrorText(error);
        std::string previous = LogFilePath;
        LogFilePath = folder + "\\" + name;
        if (WriteFormatted(true, "This log is not in the game folder: cannot create %s (error %lu%s%s)", wanted.c_str(),
                           static_cast<unsigned long>(error), text.empty() ? "" : ": ", text.c_str()) != ERROR_SUCCESS) {
            LogFilePath = std::move(previous);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

FLogger& FLogger::Get() {
    static FLogger* const logger = [] {
        static FLogger instance;
        instance.FirstLine = true;
        if (std::FILE* file = OpenLog("w+")) std::fclose(file);
        return &instance;
    }();
    return *logger;
}

void FLogger::Print(const char* format, ...) {
    // The first line of a run is written before any other thread exists, but a
    // test (or a misbehaving caller) may still race here: consume the flag once.
    std::atomic_ref<bool> firstLine(FirstLine);
    const bool truncate = firstLine.load(std::memory_order_relaxed) && firstLine.exchange(false);

    std::va_list args;
    va_start(args, format);
    if (!truncate) {
        WriteLine(false, format, args);
    } else {
        std::va_list again;
        va_copy(again, args);
        const DWORD error = WriteLine(true, format, args);
        if (error != ERROR_SUCCESS && MoveLogToUserFolder(error)) WriteLine(false, format, again);
        va_end(again);
    }
    va_end(args);
}

void FLogger::Debug(const char*, ...) {}
