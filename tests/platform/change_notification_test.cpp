// inotify queues an event within the system call that causes it, so a wait of
// 0 ms right after a change tells "signalled" from "not signalled" without any
// timing.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/win32/win32.h"
#include "tests/platform/windows_form.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kNow = 0;
// Long enough never to matter on a loaded machine; only bounds a failing run.
constexpr DWORD kBound = 10000;

class ChangeNotificationTest : public testing::Test {
protected:
    void SetUp() override { Prepare(); }
    // The watched folder with a file and a subfolder, and a file beside it.
    void Prepare() {
        folder_ = dir_.Path() / "watched";
        fs::create_directory(folder_);
        WriteFile(folder_ / "config.ini", "[common]\n");
        fs::create_directory(folder_ / "sub");
        WriteFile(folder_ / "sub" / "inner.txt", "inner\n");
        WriteFile(dir_.Path() / "outside.txt", "outside\n");
    }
    void TearDown() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE Watch(DWORD filter = FILE_NOTIFY_CHANGE_LAST_WRITE) {
        handle_ = FindFirstChangeNotificationA(WindowsForm(folder_.string()).c_str(), FALSE, filter);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
        return handle_;
    }

    ScratchFolder dir_;
    fs::path folder_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(ChangeNotificationTest, FileChangesInTheFolderSignal) {
    const struct {
        const char* Name;
        std::function<void(const fs::path& folder, const fs::path& root)> Change;
    } cases[] = {
        {"rewrite", [](const fs::path& f, const fs::path&) { WriteFile(f / "config.ini", "[lock-on]\n"); }},
        {"append", [](const fs::path& f, const fs::path&) { WriteFile(f / "config.ini", "x=1\n", true); }},
        {"new file", [](const fs::path& f, const fs::path&) { WriteFile(f / "new.txt", "new\n"); }},
        {"touch", [](const fs::path& f, const fs::path&) { utimensat(AT_FDCWD, (f / "config.ini").c_str(), nullptr, 0); }},
    };
    for (const auto& c : cases) {
        Prepare();
        HANDLE change = Watch();
        EXPECT_EQ(WaitForSingleObject(change, kNow), WAIT_TIMEOUT) << c.Name;
        c.Change(folder_, dir_.Path());
        EXPECT_EQ(WaitForSingleObject(change, kNow), WAIT_OBJECT_0) << c.Name;
        CloseHandle(change);
        handle_ = INVALID_HANDLE_VALUE;
        fs::remove_all(folder_);
    }
}

// As on Windows, a rename keeps the file's last-write time: only a watch for
// file names sees a file moved in, moved out or deleted.
TEST_F(ChangeNotificationTest, EachFilterSeesItsOwnKindOfChange) {
    constexpr DWORD kWrite = FILE_NOTIFY_CHANGE_LAST_WRITE;
    constexpr DWORD kName = FILE_NOTIFY_CHANGE_FILE_NAME;
    const struct {
        const char* Name;
        DWORD Filter;
        bool Signals;
        std::function<void(const fs::path& folder, const fs::path& root)> Change;
    } cases[] = {
        {"moved over config.ini, last write", kWrite, false,
         [](const fs::path& f, const fs::path& r) { fs::rename(r / "outside.txt", f / "config.ini"); }},
        {"moved over config.ini, names", kName, true,
         [](const fs::path& f, const fs::path& r) { fs::rename(r / "outside.txt", f / "config.ini"); }},
        {"renamed in the folder, names", kName, true,
         [](const fs::path& f, const fs::path&) { fs::rename(f / "config.ini", f / "config.bak"); }},
        {"moved out, names", kName, true,
         [](const fs::path& f, const fs::path& r) { fs::rename(f / "config.ini", r / "away.ini"); }},
        {"deleted, last write", kWrite, false, [](const fs::path& f, const fs::path&) { fs::remove(f / "config.ini"); }},
        {"deleted, names", kName, true, [](const fs::path& f, const fs::path&) { fs::remove(f / "config.ini"); }},
        {"rewritten, names", kName, false, [](const fs::path& f, const fs::path&) { WriteFile(f / "config.ini", "x\n"); }},
        {"rewritten, both", kWrite | kName, true,
         [](const fs::path& f, const fs::path&) { WriteFile(f / "config.ini", "x\n"); }},
    };
    for (const auto& c : cases) {
        Prepare();
        HANDLE change = Watch(c.Filter);
        c.Change(folder_, dir_.Path());
        EXPECT_EQ(WaitForSingleObject(change, kNow), c.Signals ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << c.Name;
        CloseHandle(change);
        handle_ = INVALID_HANDLE_VALUE;
        fs::remove_all(folder_);
        fs::remove(dir_.Path() / "away.ini");
    }
}

TEST_F(ChangeNotificationTest, OtherChangesDoNotSignal) {
    // Several of these come close to the watched folder: a new file in sub alters sub's own
    // modification time, and the touch changes an entry directly inside the folder. Both concern a
    // directory and must be filtered out. Reading a file changes no write time.
    const struct {
        const char* Name;
        std::function<void(const fs::path& folder, const fs::path& root)> Change;
    } cases[] = {
        {"file in a subfolder", [](const fs::path& f, const fs::path&) { WriteFile(f / "sub" / "inner.txt", "changed\n"); }},
        {"new file in a subfolder", [](const fs::path& f, const fs::path&) { WriteFile(f / "sub" / "more.txt", "more\n"); }},
        {"subfolder touched", [](const fs::path& f, const fs::path&) { utimensat(AT_FDCWD, (f / "sub").c_str(), nullptr, 0); }},
        {"file read", [](const fs::path& f, const fs::path&) { std::ifstream(f / "config.ini").get(); }},
        {"file beside the folder", [](const fs::path&, const fs::path& r) { WriteFile(r / "outside.txt", "changed\n"); }},
    };
    for (const auto& c : cases) {
        Prepare();
        HANDLE change = Watch();
        c.Change(folder_, dir_.Path());
        EXPECT_EQ(WaitForSingleObject(change, kNow), WAIT_TIMEOUT) << c.Name;
        CloseHandle(change);
        handle_ = INVALID_HANDLE_VALUE;
        fs::remove_all(folder_);
    }
}

TEST_F(ChangeNotificationTest, StaysSignalledUntilRearmedAndChangesBeforeAWaitAreOneSignal) {
    HANDLE change = Watch();
    // Three changes are pending before the first wait. If they were counted one by one, a single
    // re-arm would leave two signals behind and the wait after it would not time out.
    for (int i = 0; i < 3; ++i) WriteFile(folder_ / "config.ini", "edit " + std::to_string(i) + "\n");
    EXPECT_EQ(WaitForSingleObject(change, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(change, kNow), WAIT_OBJECT_0);  // level, not edge

    EXPECT_TRUE(FindNextChangeNotification(change));
    EXPECT_EQ(WaitForSingleObject(change, kNow), WAIT_TIMEOUT);

    // Proves that the re-arm left the watch working and did not merely clear it.
    WriteFile(folder_ / "config.ini", "after re-arm\n");
    EXPECT_EQ(WaitForSingleObject(change, kBound), WAIT_OBJECT_0);
    EXPECT_TRUE(FindNextChangeNotification(change));
    EXPECT_EQ(WaitForSingleObject(change, kNow), WAIT_TIMEOUT);
}

TEST_F(ChangeNotificationTest, DeletedFolderWakesTheWaiterOnceThenEveryCallFails) {
    HANDLE change = Watch();
    // The contents go before the folder itself, so both file removals and the end of the folder
    // reach the watch before the wait below.
    fs::remove_all(folder_);
    EXPECT_EQ(WaitForSingleObject(change, kBound), WAIT_OBJECT_0);
    SetLastError(ERROR_SUCCESS);
    // The one wake-up has been used; re-arming must report that there is nothing left to watch.
    EXPECT_FALSE(FindNextChangeNotification(change));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    // Dead from now on: a wait fails at once instead of blocking or pretending.
    EXPECT_EQ(WaitForSingleObject(change, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(FindNextChangeNotification(change));
    // A dead watch is still an open handle, and closing it must succeed.
    EXPECT_TRUE(CloseHandle(change));
    handle_ = INVALID_HANDLE_VALUE;
}

TEST_F(ChangeNotificationTest, BadRequestsGiveInvalidHandleValueAndAnError) {
    const std::string root = WindowsForm(dir_.Path().string());
    const struct {
        std::string Path;
        BOOL Subtree;
        DWORD Filter;
        DWORD Error;
    } cases[] = {
        {root + "\\missing", FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE, ERROR_FILE_NOT_FOUND},
        {root + "\\missing\\deeper", FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE, ERROR_PATH_NOT_FOUND},
        {root + "\\outside.txt", FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE, ERROR_PATH_NOT_FOUND},
        {root + "\\watched", TRUE, FILE_NOTIFY_CHANGE_LAST_WRITE, ERROR_INVALID_PARAMETER},
        {root + "\\watched", FALSE, 0, ERROR_INVALID_PARAMETER},
        {root + "\\watched", FALSE, 0x8 /* FILE_NOTIFY_CHANGE_SIZE */, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FindFirstChangeNotificationA(c.Path.c_str(), c.Subtree, c.Filter), INVALID_HANDLE_VALUE) << c.Path;
        EXPECT_EQ(GetLastError(), c.Error) << c.Path;
    }
}

TEST_F(ChangeNotificationTest, ClosedOrForeignHandlesAreRejected) {
    HANDLE change = Watch();
    EXPECT_TRUE(CloseHandle(change));
    handle_ = INVALID_HANDLE_VALUE;

    int notAHandle = 0;
    // The closed handle comes first: its old value must no longer be recognised, though it was
    // valid a moment ago. Each value is tried with all three calls.
    for (HANDLE bad : {change, static_cast<HANDLE>(&notAHandle), INVALID_HANDLE_VALUE}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(FindNextChangeNotification(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(bad, kNow), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(bad));
    }
}

}  // namespace
