/*
 * Checks path conversion, the current directory, local time, process opening and handle closing
 * against what POSIX and the C++ library report for the same process. The tests share no state.
 * Where an error code matters, the last error is set to ERROR_SUCCESS first, so a code left by an
 * earlier call cannot satisfy the check.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win32/native_path.h"
#include "platform/win32/win32.h"
#include "tests/platform/windows_form.h"
#include "tests/support/scratch_folder.h"

namespace {

TEST(NativePathTest, BackslashesBecomeSlashes) {
    const struct {
        const char* Windows;
        const char* Native;
    } cases[] = {
        {"camrig\\config.ini", "camrig/config.ini"},
        {"\\tmp\\run\\camrig", "/tmp/run/camrig"},
        {"camrig.log", "camrig.log"},
        {"already/native", "already/native"},
        {"", ""},
        {"trailing\\\\", "trailing//"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativePath(c.Windows), c.Native) << c.Windows;
}

TEST(GetCurrentDirectoryTest, WindowsFormAndSizeRules) {
    ScratchFolder dir(ScratchFolder::MakeCurrent);
    // Taken after the scratch folder has become current, whose path the call must report in
    // Windows form.
    const std::string expected = WindowsForm(dir.Path().string());
    const DWORD length = static_cast<DWORD>(expected.size());

    char buffer[1000] = {};
    // Success returns the length without the NUL, failure the size with it. For a path of 20
    // characters, size 1000 gives 20, size 20 gives 21, and size 21 gives 20 again.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), length);
    EXPECT_EQ(std::string(buffer), expected);

    // Too small: the size needed, NUL included, and the buffer untouched.
    std::vector<char> small(length, '#');
    EXPECT_EQ(GetCurrentDirectoryA(length, small.data()), length + 1);
    EXPECT_EQ(small.front(), '#');
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);

    // One byte more than the failing size above: the smallest buffer that succeeds.
    std::vector<char> exact(length + 1, '#');
    EXPECT_EQ(GetCurrentDirectoryA(length + 1, exact.data()), length);
    EXPECT_EQ(std::string(exact.data()), expected);
}

// Milliseconds since the epoch of a local calendar time.
long long LocalMilliseconds(const SYSTEMTIME& t) {
    std::tm local{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    local.tm_year = t.wYear - 1900;
    local.tm_mon = t.wMonth - 1;
    local.tm_mday = t.wDay;
    local.tm_hour = t.wHour;
    local.tm_min = t.wMinute;
    local.tm_sec = t.wSecond;
    // A negative value makes mktime work out for itself whether daylight saving time applies.
    local.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&local)) * 1000 + t.wMilliseconds;
}

long long ClockMilliseconds() {
    using namespace std::chrono;
    // The cast cuts to whole milliseconds, so two readings within one millisecond are equal; the
    // comparisons with them therefore allow equality.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(GetLocalTimeTest, AgreesWithTheLocalClock) {
    const long long before = ClockMilliseconds();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const long long after = ClockMilliseconds();

    EXPECT_GE(LocalMilliseconds(now), before);
    EXPECT_LE(LocalMilliseconds(now), after);
    EXPECT_LT(now.wMilliseconds, 1000);

    std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    EXPECT_EQ(now.wDayOfWeek, local.tm_wday) << "unless midnight passed just now";
}

TEST(ProcessTest, OnlyTheOwnProcessOpens) {
    HANDLE own = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_TRUE(CloseHandle(own));

    // Read as a signed pid, 0xFFFFFFFF is -1; neither that nor 0 names a single process, hence a
    // different error from that for pid 1.
    const struct {
        DWORD ProcessId;
        DWORD Error;
    } cases[] = {
        {1, ERROR_ACCESS_DENIED},         // init: exists, but is not us
        {0xFFFFFFFF, ERROR_INVALID_PARAMETER},
        {0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, c.ProcessId), nullptr) << c.ProcessId;
        EXPECT_EQ(GetLastError(), c.Error) << c.ProcessId;
    }
}

TEST(CloseHandleTest, RejectsWhatIsNoHandle) {
    // A valid, non-null address that was never given out as a handle, so a check for null or
    // INVALID_HANDLE_VALUE alone would not reject it.
    int notAHandle = 0;
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, static_cast<HANDLE>(&notAHandle)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(DisableThreadLibraryCallsTest, Succeeds) { EXPECT_TRUE(DisableThreadLibraryCalls(nullptr)); }

}  // namespace
