// What the hook engine tests need to know about the threads an enable holds:
// whether this build can patch code under them, and where one sleeps.
#pragma once


// ThreadSanitizer runs a signal handler only at its own safe points, with a
// copy of the interrupted context: a held thread's instruction pointer cannot
// be moved, and a thread waiting on a mutex takes no signal until it gets the
// mutex, so every hold waits out the engine's give-up delay. Patching code
// under running threads is not something it can follow.
#if defined(__SANITIZE_THREAD__)
#define CAMRIG_NO_LIVE_PATCHING 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CAMRIG_NO_LIVE_PATCHING 1
#endif
#endif

#if !defined(_WIN32)
#include <sys/syscall.h>

#include <cstdio>

// The first field of the syscall file is the call the thread sleeps in.
inline bool SleepsInRead(int tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", tid);
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    long number = -1;
    const bool known = std::fscanf(f, "%ld", &number) == 1;
    std::fclose(f);
    return known && number == SYS_read;
}
#endif
