/*
 * Starts detached POSIX threads behind the CreateThread interface. CreateThread packs the routine
 * and its parameter into a heap FThreadStart, which RunThread copies and frees in the new thread.
 * Callers get the shared tag as a handle, so it cannot tell one thread from another.
 */
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cxxabi.h>
#include <new>

#include "platform/win32/posix/internal.h"

namespace win32_posix {
char ThreadHandleTag;
}

namespace {

struct FThreadStart {
    LPTHREAD_START_ROUTINE Start;
    LPVOID Parameter;
};

// Ids are a simple sequence from 1, unrelated to the system's thread ids, and one is used up only
// when a caller asks for it.
std::atomic<DWORD> NextThreadId{1};

void* RunThread(void* data) {
    const FThreadStart start = *static_cast<FThreadStart*>(data);
    // Freed before the routine runs, so a thread that is cancelled or exits inside it leaks
    // nothing.
    delete static_cast<FThreadStart*>(data);
    try {
        start.Start(start.Parameter);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind on
    } catch (...) {
        // An exception must not end the process from a worker; the thread ends.
    }
    return nullptr;
}

}  // namespace

// The load glue sends DllMain process notices only, so there are no thread calls to turn off.
BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

HANDLE CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* threadId) {
    // Suspended or otherwise special threads are not supported here.
    if (start == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* data = new (std::nothrow) FThreadStart{start, parameter};
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const SIZE_T page = 0x1000;
        // Rounds up to whole pages, 5000 to 8192, before the minimum is applied.
        SIZE_T rounded = (stackSize + page - 1) & ~(page - 1);
        const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        if (rounded < minimum) rounded = minimum;
        pthread_attr_setstacksize(&attributes, rounded);
    }
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, RunThread, data);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // No thread took ownership of the block, so it is freed here.
        delete data;
        // pthread_create returns its error code and does not set errno.
        win32_posix::SetLastErrorFromErrno(error);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = NextThreadId.fetch_add(1, std::memory_order_relaxed);
    return &win32_posix::ThreadHandleTag;
}
