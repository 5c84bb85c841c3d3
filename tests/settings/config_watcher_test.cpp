#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "rig/camera_settings.h"
#include "log/log.h"
#include "settings/config_watcher.h"
#include "tests/hooks/fresh_process.h"
#include "tests/settings/config_scratch.h"

namespace {

using namespace std::chrono_literals;

// Generous: these bound a wait for something that must happen, they do not
// time it.
constexpr auto kPatience = 10s;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The system's id of the calling thread, and the CPU time a thread has used
// so far (nothing once it has gone).
#if defined(_WIN32)
using FThreadId = DWORD;
FThreadId CurrentThreadId() { return GetCurrentThreadId(); }
std::optional<std::chrono::nanoseconds> ThreadCpuTime(FThreadId tid) {
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
    if (thread == nullptr) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const BOOL read = GetThreadTimes(thread, &created, &exited, &kernel, &user);
    CloseHandle(thread);
    if (!read) return std::nullopt;
    const auto hundreds = [](FILETIME t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return std::chrono::nanoseconds((hundreds(kernel) + hundreds(user)) * 100);
}
#else
using FThreadId = pid_t;
FThreadId CurrentThreadId() { return static_cast<pid_t>(gettid()); }
std::optional<std::chrono::nanoseconds> ThreadCpuTime(FThreadId tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stoll(field);  // utime, stime
    }
    return std::chrono::nanoseconds(ticks * 1'000'000'000LL / sysconf(_SC_CLK_TCK));
}
#endif

// What the test can see of a running watcher. Shared with the thread, which may
// outlive its test when the stand-in never wakes it after the folder goes.
struct WatcherState {
    std::atomic<FThreadId> tid{0};
    std::atomic<bool> ended{false};
};

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path as the system hands it to the plug-in here: '\\' for '/'.
std::string WindowsForm(const std::filesystem::path& path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

constexpr const char* kReading = "Reading config file: ";
constexpr const char* kError = "An error occurred reading the config file";

class WatcherTest : public testing::Test {
protected:
    void SetUp() override {
        Settings = FCameraSettings{};
        LogFilePath = "watch.log";  // beside the watched folder, as the plug-in's own log is
    }

    void TearDown() override {
        // Taking the folder away is what ends a watcher; one that the platform
        // never wakes stays blocked, harmlessly, and is left behind.
        std::error_code ignored;
        std::filesystem::remove_all(folder_.ConfigFolder(), ignored);
        if (thread_.joinable()) {
            if (WaitUntil([&] { return state_->ended.load(); }, 2s)) {
                thread_.join();
            } else {
                thread_.detach();
            }
        }
    }

    void StartWatcher() {
        thread_ = std::thread([state = state_, module = OwnModule()] {
            state->tid = CurrentThreadId();
            ConfigWatcherThread(module);
            state->ended = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return state_->tid.load() != 0; }));
    }

    // The watcher arms its notification at some point after it starts; touch a
    // bystander file until a load shows that it is armed and reloading.
    void StartArmedWatcher() {
        StartWatcher();
        ASSERT_TRUE(WaitUntil([&] {
            WriteFile(folder_.ConfigFolder() / "bystander.txt", "touch");
            return WaitUntil([&] { return Loads() > 0; }, 200ms);
        }));
    }

    int Loads() const { return CountOf(ReadAll("watch.log"), kReading); }
    int Errors() const { return CountOf(ReadAll("watch.log"), kError); }

    ConfigScratch folder_;
    std::shared_ptr<WatcherState> state_ = std::make_shared<WatcherState>();
    std::thread thread_;
};

float Speed() { return ReadSetting(Settings.InterpolationSpeed); }

TEST_F(WatcherTest, SavedChangeIsApplied) {
    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 1\n");
    StartArmedWatcher();

    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 2\noffset = 4 5 6\n");
    EXPECT_TRUE(WaitUntil([] { return Speed() == 2.0f; }));
    EXPECT_TRUE(WaitUntil([] { return ReadSetting(Settings.Offset.z) == 6.0f; }));
    EXPECT_FALSE(state_->ended);
}

TEST_F(WatcherTest, SyntaxErrorKeepsSettingsUntilFixed) {
    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 1\n");
    StartArmedWatcher();
    ASSERT_TRUE(WaitUntil([] { return Speed() == 1.0f; }));

    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 2\nstray\n");
    ASSERT_TRUE(WaitUntil([&] { return Errors() > 0; }));
    EXPECT_EQ(Speed(), 1.0f);

    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 3\n");
    EXPECT_TRUE(WaitUntil([] { return Speed() == 3.0f; }));
}

TEST_F(WatcherTest, AnyFileInFolderTriggersReload) {
    // Written before the watcher exists, so only the bystander file that
    // StartArmedWatcher touches can bring this value in.
    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 5\n");
    StartArmedWatcher();
    EXPECT_TRUE(WaitUntil([] { return Speed() == 5.0f; }));
}

TEST_F(WatcherTest, KeepsItsFolderWhenCurrentDirectoryMoves) {
    StartArmedWatcher();
    const auto watched = folder_.ConfigFolder();
    ConfigScratch elsewhere;  // the host moves on to another directory
    WriteFile(elsewhere.ConfigFile(), "[common]\ninterpolation-speed = 9\n");

    // A change in the folder found at start still reloads, and the load reads
    // config.ini against the new current directory.
    WriteFile(watched / "bystander.txt", "touch again");
    EXPECT_TRUE(WaitUntil([] { return Speed() == 9.0f; }));
}

TEST_F(WatcherTest, DeletedFolderLeavesThreadIdleOrEnded) {
    StartArmedWatcher();
    const auto watched = folder_.ConfigFolder();
    std::filesystem::remove_all(folder_.ConfigFolder());

    const FThreadId tid = state_->tid;
    const auto before = ThreadCpuTime(tid);
    std::this_thread::sleep_for(1s);
    const auto after = ThreadCpuTime(tid);
    if (!state_->ended && before && after) {
        EXPECT_LT(*after - *before, 100ms) << "the watcher spins after its folder went";
    }
#if defined(_WIN32)
    // Windows (Wine at least) may never wake a handle whose folder went: the
    // watcher then stays blocked, idle, and has nothing to say.
    if (!WaitUntil([&] { return state_->ended.load(); }, 2s)) {
        EXPECT_EQ(CountOf(ReadAll("watch.log"), "Live reload stopped"), 0);
        return;
    }
#else
    // A handle on a deleted folder can never fire again, so the watcher ends,
    // and says so once.
    ASSERT_TRUE(WaitUntil([&] { return state_->ended.load(); }));
#endif
    const std::string log = ReadAll("watch.log");
    EXPECT_EQ(CountOf(log, "Live reload stopped: "), 1) << log;
    EXPECT_EQ(CountOf(log, "Live reload stopped: the config folder is gone: " + WindowsForm(watched)), 1) << log;
}

TEST_F(WatcherTest, MissingFolderEndsThreadWithoutLoading) {
    const auto watched = folder_.ConfigFolder();
    std::filesystem::remove_all(watched);
    StartWatcher();
    EXPECT_TRUE(WaitUntil([&] { return state_->ended.load(); }));
    EXPECT_EQ(Loads(), 0);
    // Nothing was ever watched, so there is no live reload to call stopped,
    // but the player learns once that edits wait for the next start.
    const std::string log = ReadAll("watch.log");
    EXPECT_EQ(CountOf(log, "Live reload stopped"), 0);
    EXPECT_EQ(CountOf(log, "Live reload cannot start: cannot watch the config folder " + WindowsForm(watched) +
                               " (error 2: not found); edits take effect at the next start"),
              1)
        << log;
}

// How editors and tools save: in place, or a temporary file renamed over
// config.ini (many editors' safe save, most scripts), with or without a backup
// of the old file.
struct FSave {
    const char* Name;
    void (*Save)(const std::filesystem::path& config, const std::string& text);
};
const FSave kSaves[] = {
    {"in place", [](const std::filesystem::path& config, const std::string& text) { WriteFile(config, text); }},
    {"temporary file renamed over it",
     [](const std::filesystem::path& config, const std::string& text) {
         const auto temporary = config.parent_path() / "config.ini.tmp";
         WriteFile(temporary, text);
         std::filesystem::rename(temporary, config);
     }},
    {"old file kept as a backup, new one renamed in",
     [](const std::filesystem::path& config, const std::string& text) {
         const auto temporary = config.parent_path() / "~config.ini";
         WriteFile(temporary, text);
         std::filesystem::rename(config, config.parent_path() / "config.ini.bak");
         std::filesystem::rename(temporary, config);
     }},
};

TEST_F(WatcherTest, EverySaveIsReadOnceAsSaved) {
    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 1\n");
    StartArmedWatcher();
    ASSERT_TRUE(WaitUntil([] { return Speed() == 1.0f; }));
    // Let the arming touches settle before counting.
    std::this_thread::sleep_for(300ms);

    float speed = 10.0f;
    for (const FSave& save : kSaves) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE(save.Name);
            const int loads = Loads();
            speed += 1.0f;
            save.Save(folder_.ConfigFile(), "[common]\ninterpolation-speed = " + std::to_string(speed) + "\n");
            ASSERT_TRUE(WaitUntil([&] { return Speed() == speed; })) << "the load read the old file";
            // A second load of the same save would show by now.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(Loads(), loads + 1);
        }
    }
    EXPECT_EQ(Errors(), 0);
}

// A folder whose name lies outside the ANSI code page (a user name in
// Cyrillic, a Japanese folder) is watched like any other. In a process of its
// own, which ends with the watcher still holding the folder: nothing stops a
// watcher, and Windows removes no folder that is held.
TEST_F(WatcherTest, WatchesAFolderNamedOutsideTheAnsiCodePage) {
    constexpr const char* kParent = "CAMRIG_TEST_GAME_PARENT";
    if (std::getenv(kParent) == nullptr) {
#if defined(_WIN32)
        _putenv((std::string(kParent) + "=" + std::filesystem::current_path().string()).c_str());
#else
        setenv(kParent, std::filesystem::current_path().string().c_str(), 1);
#endif
    }
    const std::filesystem::path game = std::filesystem::path(std::getenv(kParent)) / std::filesystem::path(u8"Юрий ゲーム");
    InFreshProcess([&] {
        std::filesystem::create_directories(game / OwnBaseName());
        WriteFile(game / OwnBaseName() / "config.ini", "[common]\ninterpolation-speed = 1\n");
        std::filesystem::current_path(game);
        StartWatcher();
        const bool armed = WaitUntil([&] {
            WriteFile(game / OwnBaseName() / "bystander.txt", "touch");
            return WaitUntil([] { return Speed() == 1.0f; }, 200ms);
        });
        WriteFile(game / OwnBaseName() / "config.ini", "[common]\ninterpolation-speed = 4\n");
        const bool reloaded = WaitUntil([] { return Speed() == 4.0f; });
        const std::string log = ReadAll("watch.log");
        EXPECT_TRUE(armed) << log;
        EXPECT_TRUE(reloaded) << log;
        EXPECT_EQ(CountOf(log, "Live reload cannot start"), 0) << log;
        std::fflush(nullptr);
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    });
#if defined(_WIN32)
    _putenv((std::string(kParent) + "=").c_str());
#else
    unsetenv(kParent);
#endif
    std::error_code ignored;
    std::filesystem::remove_all(game, ignored);
    EXPECT_FALSE(std::filesystem::exists(game)) << "the ended process still holds the folder";
}

#if defined(_WIN32)
// Another program holds config.ini shut to everyone (a virus scan, a backup
// tool) while the save comes in: the watcher retries and then reads the whole
// new file, once, with no error on the way.
TEST_F(WatcherTest, FileHeldShutByAnotherProgramIsReadOnceItIsFree) {
    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 1\n");
    StartArmedWatcher();
    ASSERT_TRUE(WaitUntil([] { return Speed() == 1.0f; }));
    std::this_thread::sleep_for(300ms);

    const int loads = Loads();
    const HANDLE file = CreateFileW(folder_.ConfigFile().wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string text = "[common]\ninterpolation-speed = 21\noffset = 7 8 21\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    // A bystander's change while the file is held: the load must wait.
    WriteFile(folder_.ConfigFolder() / "bystander.txt", "touch");
    std::this_thread::sleep_for(600ms);
    const int loadsWhileHeld = Loads();
    CloseHandle(file);

    ASSERT_TRUE(WaitUntil([] { return ReadSetting(Settings.Offset.z) == 21.0f; }));
    EXPECT_EQ(loadsWhileHeld, loads) << "a file held shut was loaded";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Loads(), loads + 1);
    EXPECT_EQ(Speed(), 21.0f);
    EXPECT_EQ(Errors(), 0) << ReadAll("watch.log");
}
#endif

#if !defined(_WIN32)
// The log goes to a pipe that the test keeps full, so a load blocks on its first
// line, after the watcher has re-armed: saves made now land during that load.
class WatcherBurstTest : public WatcherTest {
protected:
    void SetUp() override {
        WatcherTest::SetUp();
        LogFilePath = "watch.pipe";
        ASSERT_EQ(mkfifo("watch.pipe", 0600), 0);
        pipe_ = open("watch.pipe", O_RDWR | O_NONBLOCK);
        ASSERT_GE(pipe_, 0);
        const std::string page(4096, 'x');
        while (write(pipe_, page.data(), page.size()) > 0) {
        }
        while (write(pipe_, "x", 1) > 0) {
        }
    }

    void TearDown() override {
        Drain();
        WatcherTest::TearDown();
        close(pipe_);
    }

    void Drain() {
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_, buffer, sizeof buffer)) > 0;) log_.append(buffer, static_cast<size_t>(n));
    }

    // The watcher sits in a write to the log pipe.
    bool BlockedOnLog() const {
        std::ifstream in("/proc/self/task/" + std::to_string(state_->tid.load()) + "/syscall");
        long number = -1;
        std::string fd;
        if (!(in >> number >> fd) || (number != 1 && number != 20)) return false;  // write, writev
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(std::stoul(fd, nullptr, 16)), ignored);
        return target.filename() == "watch.pipe";
    }

    int PipeLoads() {
        Drain();
        return CountOf(log_, kReading);
    }

    int pipe_ = -1;
    std::string log_;
};

TEST_F(WatcherBurstTest, BurstDuringLoadLeadsToOneMoreLoad) {
    WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = 1\n");
    StartWatcher();
    ASSERT_TRUE(WaitUntil([&] {
        WriteFile(folder_.ConfigFolder() / "bystander.txt", "touch");
        return WaitUntil([&] { return BlockedOnLog(); }, 200ms);
    }));

    for (int i = 1; i <= 20; ++i) {
        WriteFile(folder_.ConfigFile(), "[common]\ninterpolation-speed = " + std::to_string(100 + i) + "\n");
    }

    ASSERT_TRUE(WaitUntil([&] { return PipeLoads() >= 2; }));
    // Nothing may follow the one further load; give a stray one time to show.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PipeLoads(), 2);
    EXPECT_EQ(Speed(), 120.0f);
}
#endif

}  // namespace
