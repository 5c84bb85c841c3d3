#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/native_path.h"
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
std::FILE* OpenLog(const char* mode) noexcept {
    try {
        return std::fopen(NativePath(LogFilePath).c_str(), mode);
    } catch (...) {
        return nullptr;
    }
}

// Prefix plus a typical message fits here; longer lines go to the heap.
constexpr std::size_t kStackLine = 1024;

// Lines from several threads must not interleave. Each line is formatted in full
// first and then handed to an unbuffered stream in one fwrite, which the C
// library turns into a single write() on a descriptor opened with O_APPEND
// ("a+"): the kernel appends it as one piece. No lock and no shared handle.
void WriteLine(std::FILE* file, const char* format, std::va_list args) noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);

    char stackLine[kStackLine];
    int prefixLength = std::snprintf(stackLine, sizeof stackLine, "[%02d-%02d-%02d %02d:%02d:%02d.%03d] ",
                                     now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                     now.wMilliseconds);
    if (prefixLength < 0) return;
    const std::size_t prefix = static_cast<std::size_t>(prefixLength);

    std::va_list measure;
    va_copy(measure, args);
    int messageLength = std::vsnprintf(stackLine + prefix, sizeof stackLine - prefix, format, measure);
    va_end(measure);
    if (messageLength < 0) return;
    const std::size_t total = prefix + static_cast<std::size_t>(messageLength) + 1;  // + '\n'

    std::setvbuf(file, nullptr, _IONBF, 0);
    if (total < sizeof stackLine) {
        stackLine[total - 1] = '\n';
        std::fwrite(stackLine, 1, total, file);
        return;
    }

    char* heapLine = static_cast<char*>(std::malloc(total + 1));
    if (heapLine == nullptr) {
        // Out of memory: the message still goes out whole, only perhaps in
        // more than one write.
        std::fwrite(stackLine, 1, prefix, file);
        std::vfprintf(file, format, args);
        std::fputc('\n', file);
        return;
    }
    std::memcpy(heapLine, stackLine, prefix);
    std::vsnprintf(heapLine + prefix, total - prefix, format, args);
    heapLine[total - 1] = '\n';
    std::fwrite(heapLine, 1, total, file);
    std::free(heapLine);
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

    std::FILE* file = OpenLog(truncate ? "w+" : "a+");
    if (file == nullptr) return;

    std::va_list args;
    va_start(args, format);
    WriteLine(file, format, args);
    va_end(args);
    std::fclose(file);
}

void FLogger::Debug(const char*, ...) {}
