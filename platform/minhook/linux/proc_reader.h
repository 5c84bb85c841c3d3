// The one reader of /proc for the engine: raw system calls into the caller's
// buffers, so it serves the hold (threads held, maybe owning the C library's
// locks) as well as the memory side. Files are read whole when small (a
// thread's status) or line by line in large reads (the maps).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/minhook/linux/raw_syscall.h"

namespace camrig::mh {

// Reads a small /proc file into text (capacity bytes), NUL-terminated and cut
// to fit. 0 on success, else -errno of the open.
long ReadProcFile(const char* path, char* text, std::size_t capacity);

// "/proc/self/task/<tid><file>" written into path.
void TaskFilePath(int tid, const char* file, char (&path)[64]);

// The text after `key` on the line that starts with it, or null.
const char* FindLine(const char* text, const char* key);

int ParseDecimal(const char*& c);
std::uint64_t ParseHex(const char*& c);

// One line of /proc/self/maps: "begin-end perms ...".
struct FMapsLine {
    std::uintptr_t Begin = 0;
    std::uintptr_t End = 0;
    bool Read = false, Write = false, Exec = false, Shared = false;
};

// Calls on_line(const FMapsLine&) for every mapping in address order, reading
// through buffer. A line longer than the buffer is taken from its start.
// False when the file cannot be opened or read.
template <class F>
bool ForEachMapping(char* buffer, std::size_t capacity, F&& on_line);

bool ParseMapsLine(const char* c, const char* end, FMapsLine& out);

template <class F>
bool ForEachMapping(char* buffer, std::size_t capacity, F&& on_line) {
    const long fd = RawSyscall(257 /* openat */, -100 /* AT_FDCWD */, Arg("/proc/self/maps"), 02000000 /* O_CLOEXEC */);
    if (fd < 0) return false;
    std::size_t kept = 0;      // bytes of an unfinished line carried over
    bool skipping = false;     // inside a line longer than the buffer
    bool ok = true;
    for (;;) {
        const long got = RawSyscall(0 /* read */, fd, Arg(buffer + kept), static_cast<long>(capacity - kept));
        if (got == -4 /* EINTR */) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        const char* const filled = buffer + kept + got;
        const char* line = buffer;
        for (;;) {
            const char* newline = line;
            while (newline < filled && *newline != '\n') ++newline;
            if (newline == filled) break;
            FMapsLine m;
            if (!skipping && ParseMapsLine(line, newline, m)) on_line(m);
            skipping = false;
            line = newline + 1;
        }
        kept = static_cast<std::size_t>(filled - line);
        if (kept == capacity) {
            FMapsLine m;
            if (!skipping && ParseMapsLine(buffer, filled, m)) on_line(m);
            skipping = true;
            kept = 0;
        } else {
            for (std::size_t i = 0; i < kept; ++i) buffer[i] = line[i];
        }
    }
    RawSyscall(3 /* close */, fd);
    return ok;
}

}  // namespace camrig::mh
