// The installer in a process whose image has the host's camera functions but
// not the frame routine, so the tick's call site is missing.
#include <gtest/gtest.h>

#include "hooks/hook_installer.h"
#include "hooks/hook_table.h"
#include "platform/minhook/minhook.h"
#include "log/log.h"
#include "tests/hooks/installer_log.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

namespace {

// The installer's thread routine is called directly, so it has finished, and the log is complete,
// when the lines are read.
TEST(HookInstallerWithoutCallSite, CameraTickIsUnknownErrorAndTheOtherRowsFollow) {
    const ScratchFolder scratch;
    LogFilePath = scratch.File("camrig.log");
    ASSERT_EQ(MH_Initialize(), MH_OK);
    HookInstallerThread(nullptr);
    const std::vector<std::string> lines = ReadLogLines(LogFilePath);

    const std::vector<FLoggedRow> rows = LoggedRows(lines);
    ASSERT_EQ(RowNames(rows), (std::vector<std::string>{"CameraTick", "TargetPosition", "LockonState", "CameraAnim",
                                                        "CameraZoom", "Collision", "Palanquin"}));
    const std::vector<std::string>& tick = rows[0].Lines;
    // The three lines are at least the search, the end of the walk and the report. A call site
    // that is not found reads UNKNOWN_ERROR here, unlike the PATTERN_NOT_FOUND of a plain missing
    // pattern.
    ASSERT_GE(tick.size(), 3u);
    EXPECT_EQ(tick[tick.size() - 2], "Reached end of scannable memory.");
    EXPECT_EQ(tick.back(), "Cannot create hook: CameraTick UNKNOWN_ERROR");
    // From row 1 on: one failed row must not stop the rows after it.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_TRUE(StartsWith(rows[i].Lines.back(), "Created hook: " + rows[i].Name + " ")) << rows[i].Lines.back();
    }
}

}  // namespace
