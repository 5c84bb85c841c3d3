// The installer in a process whose image has the host's camera functions but
// not the frame routine, so the tick's call site is missing.
#include <gtest/gtest.h>

#include "hooks/hook_installer.h"
#include "hooks/hook_table.h"
#include "platform/minhook/minhook.h"
#include "log/log.h"
#include "rig/camera_settings.h"
#include "simhost/host_functions.h"

#include <algorithm>
#include <chrono>

#include "tests/hooks/fresh_process.h"
#include "tests/hooks/installer_log.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

namespace {

// Without CameraTick's detour no other detour may go in: Collision's alone
// would swallow the game's own wall handling while nothing moves the camera.
TEST(HookInstallerWithoutCallSite, CameraTickIsPatternNotFoundAndNoOtherDetourGoesIn) {
    const ScratchFolder scratch;
    LogFilePath = scratch.File("camrig.log");
    WriteSetting(Settings.PatternRetrySeconds, 0.0f);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    HookInstallerThread(nullptr);
    const std::vector<std::string> lines = ReadLogLines(LogFilePath);

    const std::vector<FLoggedRow> rows = LoggedRows(lines);
    ASSERT_EQ(RowNames(rows), (std::vector<std::string>{"CameraTick", "TargetPosition", "LockonState", "CameraAnim",
                                                        "CameraZoom", "Collision", "Palanquin"}));
    const std::vector<std::string>& tick = rows[0].Lines;
    ASSERT_GE(tick.size(), 3u);
    EXPECT_EQ(tick[tick.size() - 2], "Reached end of scannable memory.");
    EXPECT_EQ(tick.back(), "Cannot create hook: CameraTick PATTERN_NOT_FOUND");
    const auto loss = std::find(lines.begin(), lines.end(), tick.back()) + 1;
    ASSERT_NE(loss, lines.end());
    EXPECT_TRUE(StartsWith(*loss, "Without CameraTick: camrig no longer moves the camera at all")) << *loss;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_TRUE(StartsWith(rows[i].Lines[rows[i].Lines.size() - 2], "Found signature at ")) << rows[i].Name;
        EXPECT_EQ(rows[i].Lines.back(), "Cannot create hook: " + rows[i].Name + " NEEDS_CAMERA_TICK");
    }
    // The host's functions keep their own first bytes.
    const std::pair<const void*, const char*> entries[] = {
        {reinterpret_cast<const void*>(&HostCollision), CollisionPattern.Text},
        {reinterpret_cast<const void*>(&HostTargetPosition), TargetPositionPattern.Text},
        {reinterpret_cast<const void*>(&HostPalanquin), PalanquinPattern.Text},
    };
    for (const auto& [entry, text] : entries) {
        const BytePattern pattern = ParsePattern(text);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(static_cast<const std::uint8_t*>(entry)[i], pattern[i]) << text;
    }
}

// A row no look finds: the later looks end within their time, and the first
// look's report stays the only one.
TEST(HookInstallerWithoutCallSite, LaterLooksForARowThatNeverComesEndInTime) {
    InFreshProcess([] {
        const ScratchFolder scratch;
        LogFilePath = scratch.File("camrig.log");
        WriteSetting(Settings.PatternRetrySeconds, 1.0f);
        const MH_STATUS initialised = MH_Initialize();  // the parent may have done it already
        ASSERT_TRUE(initialised == MH_OK || initialised == MH_ERROR_ALREADY_INITIALIZED) << initialised;
        const auto start = std::chrono::steady_clock::now();
        HookInstallerThread(nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1000));
        EXPECT_LT(took, std::chrono::seconds(10));
        const std::vector<std::string> lines = ReadLogLines(LogFilePath);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Looking again for CameraTick, TargetPosition, LockonState, CameraAnim, CameraZoom, "
                                "Collision, Palanquin for up to 1 s");
        EXPECT_EQ(CountPrefix(lines, "Searching for pattern: "), 7);
    });
}

}  // namespace
