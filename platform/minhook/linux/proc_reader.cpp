#include "platform/minhook/linux/proc_reader.h"

#include <fcntl.h>
#include <sys/syscall.h>

namespace camrig::mh {

static_assert(SYS_openat == 257 && SYS_read == 0 && SYS_close == 3 && AT_FDCWD == -100 && O_CLOEXEC == 02000000);

long ReadProcFile(const char* path, char* text, std::size_t capacity) {
    const long fd = RawSyscall(SYS_openat, AT_FDCWD, Arg(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fd;
    std::size_t size = 0;
    for (;;) {
        const long got = RawSyscall(SYS_read, fd, Arg(text + size), static_cast<long>(capacity - 1 - size));
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
        if (size == capacity - 1) break;
    }
    RawSyscall(SYS_close, fd);
    text[size] = 0;
    return 0;
}

void TaskFilePath(int tid, const char* file, char (&path)[64]) {
    const char prefix[] = "/proc/self/task/";
    std::size_t at = 0;
    for (; prefix[at]; ++at) path[at] = prefix[at];
    char digits[16];
    std::size_t n = 0;
    for (unsigned v = static_cast<unsigned>(tid); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) path[at++] = digits[--n];
    for (; *file && at + 1 < sizeof path; ++file) path[at++] = *file;
    path[at] = 0;
}

const char* FindLine(const char* text, const char* key) {
    const std::size_t n = TextLength(key);
    for (const char* line = text; *line;) {
        if (StartsWith(line, key)) return line + n;
        while (*line && *line != '\n') ++line;
        if (!*line) break;
        ++line;
    }
    return nullptr;
}

int ParseDecimal(const char*& c) {
    int v = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        if (v < 1000000) v = v * 10 + (*c - '0');
    }
    return v;
}

std::uint64_t ParseHex(const char*& c) {
    std::uint64_t v = 0;
    for (;; ++c) {
        const int digit = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
        if (digit < 0) break;
        v = (v << 4) | static_cast<std::uint64_t>(digit);
    }
    return v;
}

bool ParseMapsLine(const char* c, const char* end, FMapsLine& out) {
    auto hex = [&](std::uintptr_t& v) {
        const char* start = c;
        v = 0;
        for (; c < end; ++c) {
            const int d = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
            if (d < 0) break;
            v = (v << 4) | static_cast<std::uintptr_t>(d);
        }
        return c > start;
    };
    if (!hex(out.Begin) || c == end || *c++ != '-' || !hex(out.End) || c == end || *c++ != ' ' || end - c < 4) {
        return false;
    }
    out.Read = c[0] == 'r';
    out.Write = c[1] == 'w';
    out.Exec = c[2] == 'x';
    out.Shared = c[3] == 's';
    return true;
}

}  // namespace camrig::mh
