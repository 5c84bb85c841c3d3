/*
 * Exercises thread creation, per-thread error codes and change notifications through the Win32
 * calls, with real threads running. In the creation tests the start routine reports back through a
 * promise: the test keeps it on its own stack, passes its address as the thread parameter and
 * blocks on the future. A thread that never runs its routine therefore hangs the test rather than
 * failing an expectation. The other tests join their thread before they read what it stored.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/win32/win32.h"
#include "tests/platform/windows_form.h"
#include "tests/support/scratch_folder.h"

namespace {

struct FRun {
    std::promise<LPVOID> Started;
};

DWORD WINAPI RecordStart(LPVOID parameter) {
    auto* run = static_cast<FRun*>(parameter);
    run->Started.set_value(parameter);
    return 0;
}

TEST(CreateThreadTest, RunsTheStartWithItsParameter) {
    FRun run;
    auto started = run.Started.get_future();
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, RecordStart, &run, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(started.get(), &run);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(CreateThreadTest, SmallStackSizeIsRaisedToAUsableOne) {
    FRun run;
    auto started = run.Started.get_future();
    HANDLE thread = CreateThread(nullptr, 1, RecordStart, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(started.get(), &run);
}

TEST(CreateThreadTest, UnsupportedRequestsFail) {
    FRun run;
    // Cleared first, so the code read below has to come from the failed call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateThread(nullptr, 0, RecordStart, &run, 0x4 /* suspended */, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &run, 0, nullptr), nullptr);
}

// Set when the thread is ending, after its start routine has returned or thrown.
struct FAtThreadExit {
    std::promise<void>* Ended = nullptr;
    ~FAtThreadExit() {
        // Ended stays null in a thread that never ran ThrowOut, and its destructor then signals
        // nothing.
        if (Ended != nullptr) Ended->set_value();
    }
};
thread_local FAtThreadExit AtThreadExit;

DWORD WINAPI ThrowOut(LPVOID parameter) {
    // Using the variable here gives this thread its own instance, whose destructor runs at thread
    // exit and fulfils the promise.
    AtThreadExit.Ended = static_cast<std::promise<void>*>(parameter);
    throw 1;
}

TEST(CreateThreadTest, ExceptionLeavingTheStartEndsOnlyThatThread) {
    std::promise<void> ended;
    auto done = ended.get_future();
    ASSERT_NE(CreateThread(nullptr, 0, ThrowOut, &ended, 0, nullptr), nullptr);
    done.get();  // reached only if the process was not terminated
}

TEST(LastErrorTest, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenThere = 0;
    std::thread other([&] {
        seenThere = GetLastError();
        SetLastError(ERROR_MOD_NOT_FOUND);
    });
    other.join();
    // The new thread sees a fresh code, not its creator's ERROR_ACCESS_DENIED, and the code it
    // sets must not show up here either.
    EXPECT_EQ(seenThere, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ChangeNotificationThreadTest, InfiniteWaitWakesOnAChangeFromAnotherThread) {
    ScratchFolder dir;
    // The watch is opened before the waiter starts and before the write, so the change falls
    // inside the watch whichever thread runs first.
    HANDLE change = FindFirstChangeNotificationA(WindowsForm(dir.Path().string()).c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(change, INFINITE); });
    WriteFile(dir.Path() / "config.ini", "[common]\n");
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(change));
}

}  // namespace
