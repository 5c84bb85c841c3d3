/*
 * Reads the kernel's text list of this process's mappings and passes them to a callback as
 * FMapping values. ForEachMapping fills one stack buffer, cuts it at newlines and gives the pieces
 * to ParseLine, then moves the unfinished remainder to the front before the next read. A line that
 * ParseLine rejects is passed over without ending the walk.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/posix/internal.h"

namespace win32_posix {
namespace {

// Stops at the first character that is not a lowercase hex digit and leaves p on it, so the caller
// can check the separator: "1f-" gives 31 with p on '-'.
std::uintptr_t ParseHex(const char*& p, const char* end) {
    std::uintptr_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else break;
    }
    return value;
}

void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

// Line layout: "start-end perms offset dev inode   path". `line` is NUL-terminated
// at `end`.
bool ParseLine(char* line, char* end, FMapping& mapping) {
    const char* p = line;
    mapping.Start = ParseHex(p, end);
    if (p >= end || *p != '-') return false;
    ++p;
    mapping.End = ParseHex(p, end);
    // Five characters must remain: the space and the four permission letters read below.
    if (p + 5 > end || *p != ' ') return false;
    ++p;
    mapping.Read = p[0] == 'r';
    mapping.Write = p[1] == 'w';
    mapping.Execute = p[2] == 'x';
    SkipField(p, end);  // perms
    SkipField(p, end);  // offset
    SkipField(p, end);  // device
    bool inode = false;
    while (p < end && *p >= '0' && *p <= '9') {
        // One non-zero digit is enough, so the number is never built and cannot overflow.
        if (*p != '0') inode = true;
        ++p;
    }
    while (p < end && *p == ' ') ++p;
    mapping.FileBacked = inode;
    // Points into the caller's buffer, which the next read reuses; hence the path is valid only
    // during the visit.
    mapping.Path = p;
    return true;
}

}  // namespace

bool ForEachMapping(bool (*visit)(const FMapping& mapping, void* context), void* context) {
    int fd;
    do fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    // A line longer than the buffer (a very long path) keeps its head; the rest is
    // skipped up to the line end.
    char buffer[8192];
    std::size_t filled = 0;
    bool skipping = false;
    bool ok = true;
    for (;;) {
        // Holds back one byte so that a full buffer can still be NUL-terminated.
        const ssize_t got = read(fd, buffer + filled, sizeof buffer - 1 - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);

        char* lineStart = buffer;
        char* const dataEnd = buffer + filled;
        bool stop = false;
        for (;;) {
            char* newline = static_cast<char*>(std::memchr(lineStart, '\n', static_cast<std::size_t>(dataEnd - lineStart)));
            if (newline == nullptr) break;
            *newline = '\0';
            // While skipping, the text up to this newline is the tail of a line whose head was
            // already dealt with.
            if (!skipping) {
                FMapping mapping{};
                if (ParseLine(lineStart, newline, mapping) && !visit(mapping, context)) {
                    stop = true;
                    break;
                }
            }
            skipping = false;
            lineStart = newline + 1;
        }
        if (stop) break;

        std::size_t rest = static_cast<std::size_t>(dataEnd - lineStart);
        // Only possible when the buffer is full and holds no newline at all, so lineStart is still
        // buffer.
        if (rest == sizeof buffer - 1) {
            // A line that fills the buffer: hand over its head now, drop its tail.
            buffer[rest] = '\0';
            FMapping mapping{};
            if (!skipping && ParseLine(buffer, buffer + rest, mapping) && !visit(mapping, context)) break;
            skipping = true;
            rest = 0;
        } else {
            // Source and destination may overlap, which memcpy does not allow.
            std::memmove(buffer, lineStart, rest);
        }
        filled = rest;
    }
    close(fd);
    return ok;
}

}  // namespace win32_posix
