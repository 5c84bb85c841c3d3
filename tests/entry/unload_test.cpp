// The host lets the plug-in go (FreeLibrary, dlclose) and plays on. The module
// is pinned at load, so the watcher, the installer and the detours never run
// code that is gone: the frames still run through the rig, an edit is still
// reloaded, and threads the host starts afterwards come and go unharmed.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "simhost/host_functions.h"
#include "tests/hooks/fresh_process.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

template <class Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

#if defined(_WIN32)
void* Load(const char* path) { return LoadLibraryA(path); }
bool Unload(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0; }
bool StillMapped(const char* path) { return GetModuleHandleA(path) != nullptr; }
#else
void* Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
bool Unload(void* module) { return dlclose(module) == 0; }
bool StillMapped(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}
#endif

bool ThroughTheRig() {
    HostCameraObject camera{};
    HostRunFrame(camera, HostFrameInput{});
    return camera.Position.W == 1.0f;
}

TEST(Unload, PinnedPluginPlaysOnAfterTheHostLetsItGo) {
    const ScratchFolder folder;
    InFreshProcess([&] {
        fs::current_path(folder.Path());
        fs::create_directories("camrig");
        WriteFile("camrig/config.ini", "[common]\ntrack-config-changes = true\n");
        void* plugin = Load(PluginPath());
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(WaitFor([] {
            const auto lines = ReadLogLines("camrig.log");
            return CountPrefix(lines, "Created hook: Palanquin ") + CountPrefix(lines, "Cannot create hook: Palanquin ") > 0;
        }));
        // The detours go in a moment after the installer's last line.
        ASSERT_TRUE(WaitFor(ThroughTheRig)) << ReadFile("camrig.log");

        EXPECT_TRUE(Unload(plugin));
        EXPECT_TRUE(StillMapped(PluginPath())) << "the unload took the plug-in's code away";
        // The detours still run, and so does the code they call.
        for (int frame = 0; frame < 1000; ++frame) ASSERT_TRUE(ThroughTheRig()) << frame;

        // Thread starts and ends still reach the module (its runtime's TLS
        // callbacks): nothing of ours may break them or write a line.
        const std::size_t linesBefore = ReadLogLines("camrig.log").size();
        for (int i = 0; i < 32; ++i) std::thread([] {}).join();
        EXPECT_EQ(ReadLogLines("camrig.log").size(), linesBefore);

        // The watcher still reloads an edit.
        EXPECT_TRUE(WaitFor([] {
            WriteFile("camrig/config.ini", "[common]\ntrack-config-changes = true\noffset = 1 2 3\n");
            return CountPrefix(ReadLogLines("camrig.log"), "Reading config file: ") >= 2;
        }));
        EXPECT_TRUE(ThroughTheRig());
    });
}

}  // namespace
