// Loads the built plug-in into this process, whose image carries the host's
// camera code, each case in a fresh process and a fresh working directory.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "simhost/host_functions.h"
#include "tests/hooks/fresh_process.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Generous bounds for the plug-in's threads to get somewhere; never a measure of speed.
constexpr auto Patience = std::chrono::seconds(60);
constexpr auto Poll = std::chrono::milliseconds(10);

std::size_t ThreadCount() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The threads before the plug-in is loaded. A throwaway thread first: a
// sanitizer's runtime may start a helper thread of its own at the first thread
// creation, which must not count as one of the plug-in's.
std::size_t BaselineThreadCount() {
    std::thread([] {}).join();
    return ThreadCount();
}

template <class Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(Poll);
    }
    return true;
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The installer's last row has reported.
bool InstallerReportedIn(const std::string& log) {
    const std::vector<std::string> lines = ReadLogLines(log);
    return Contains(lines, "Created hook: Palanquin ") || Contains(lines, "Cannot create hook: Palanquin ");
}

bool InstallerReported() { return InstallerReportedIn("camrig.log"); }

void WriteConfig(const std::string& text) {
    fs::create_directories("camrig");
    WriteFile("camrig/config.ini", text);
}

// Runs body in a child process whose working directory is a new, empty folder.
template <class Body>
void InFreshFolder(Body body) {
    const ScratchFolder folder;
    InFreshProcess([&] {
        ASSERT_EQ(chdir(folder.Path().c_str()), 0);
        body();
    });
}

const char* const ReadingLine = "Reading config file: camrig\\config.ini";

TEST(EntryPoint, LoadNamesTheLogHooksTheHostAndUnloadWritesNothingAndLeavesItPinned) {
    InFreshFolder([] {
        const std::size_t baseline = BaselineThreadCount();
        void* plugin = dlopen(CAMRIG_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        ASSERT_TRUE(WaitFor(InstallerReported));
        // No config file: no watcher, so only the installer was started, and it ends.
        ASSERT_TRUE(WaitFor([&] { return ThreadCount() == baseline; }));

        EXPECT_FALSE(fs::exists("unknown_module.log"));
        const std::vector<std::string> lines = ReadLogLines("camrig.log");
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], ReadingLine);
        EXPECT_EQ(lines[1], "An error occurred reading the config file");
        EXPECT_TRUE(lines[2].rfind("Config: no config.ini in ", 0) == 0) << lines[2];
        EXPECT_TRUE(lines[3].rfind("Base module address: ", 0) == 0) << lines[3];
        for (const char* name :
             {"CameraTick", "TargetPosition", "LockonState", "CameraAnim", "CameraZoom", "Collision", "Palanquin"}) {
            EXPECT_TRUE(Contains(lines, std::string("Created hook: ") + name + " ")) << name;
        }
        EXPECT_FALSE(Contains(lines, "Created hook: PivotInterp"));

        HostCameraObject camera{};
        HostRunFrame(camera, HostFrameInput{});
        EXPECT_EQ(camera.Position.W, 1.0f) << "the frame did not run through the rig";

        const std::vector<std::string> beforeUnload = ReadLogLines("camrig.log");
        EXPECT_EQ(dlclose(plugin), 0);
        EXPECT_EQ(ReadLogLines("camrig.log"), beforeUnload);
        // The module is pinned: the unload leaves it, and its detours, in place.
        HostCameraObject after{};
        HostRunFrame(after, HostFrameInput{});
        EXPECT_EQ(after.Position.W, 1.0f);
    });
}

TEST(EntryPoint, RenamedModuleNamesItsLogAndConfigFolder) {
    InFreshFolder([] {
        // A dotted name: only the last extension goes.
        fs::copy_file(CAMRIG_MODULE_PATH, "my.cam.so");
        fs::create_directories("my.cam");
        WriteFile("my.cam/config.ini", "[common]\noffset = 1 2 3\n");
        void* plugin = dlopen((fs::current_path() / "my.cam.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        ASSERT_TRUE(WaitFor([] { return InstallerReportedIn("my.cam.log"); }));

        const std::vector<std::string> lines = ReadLogLines("my.cam.log");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Reading config file: my.cam\\config.ini");
        EXPECT_NE(lines[1], "An error occurred reading the config file") << "the config folder did not follow the name";
        EXPECT_FALSE(fs::exists("camrig.log"));
        EXPECT_FALSE(fs::exists("unknown_module.log"));
    });
}

TEST(EntryPoint, WatcherRunsOnlyWhenTheFileAsksAtStart) {
    struct FCase {
        const char* Config;
        bool Watcher;
    };
    const FCase cases[] = {
        {"[common]\ntrack-config-changes = true\ntracking-speed-multiplier = 0.5\n", true},
        {"[common]\ntrack-config-changes = false\ntracking-speed-multiplier = 0.5\n", false},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Config);
        InFreshFolder([&c] {
            WriteConfig(c.Config);
            const std::size_t baseline = BaselineThreadCount();
            void* plugin = dlopen(CAMRIG_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(plugin, nullptr) << dlerror();
            ASSERT_TRUE(WaitFor(InstallerReported));
            const std::vector<std::string> lines = ReadLogLines("camrig.log");
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], ReadingLine);
            EXPECT_EQ(Count(lines, ReadingLine), 1u);
            EXPECT_TRUE(Contains(lines, "Created hook: PivotInterp ")) << "the file's multiplier was not in force";

            if (!c.Watcher) {
                // Only the installer was started, and it ends.
                EXPECT_TRUE(WaitFor([&] { return ThreadCount() == baseline; }));
                EXPECT_EQ(dlclose(plugin), 0);
                return;
            }
            // The watcher reloads after an edit. Edits repeat, since the first
            // may come before the watcher has asked for notifications.
            EXPECT_TRUE(WaitFor([&] {
                WriteConfig(std::string(c.Config) + "; edited\n");
                return Count(ReadLogLines("camrig.log"), ReadingLine) >= 2;
            }));
            EXPECT_TRUE(WaitFor([&] { return ThreadCount() == baseline + 1; }));
            // A running watcher keeps the plug-in's code in use: it stays loaded
            // until the process ends.
        });
    }
}

}  // namespace
