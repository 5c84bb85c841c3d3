// The loader tells a reload from the process's first load by itself: this
// binary holds the one test, so its first load is the process's first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/log.h"
#include "rig/camera_settings.h"
#include "tests/settings/config_scratch.h"
#include "tests/support/log_messages.h"

namespace {

// Counts lines, not occurrences: a line that holds part twice adds one.
int Count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(ReloadReport, KeysDecidedAtStartAreNamedOnlyWhenAReloadChangesThem) {
    // Must come before any relative path is used, so that reload.log lands in the scratch
    // directory.
    ConfigScratch folder;
    LogFilePath = "reload.log";
    FCameraSettings settings;
    WriteFile(folder.ConfigFile(), "[common]\nlog-settings = true\n");
    settings.Load(OwnModule());
    const std::vector<std::string> first = LogMessages(ReadFile("reload.log"));
    EXPECT_EQ(Count(first, " is now "), 0);

    // log-settings keeps its value here, while the other two keys appear for the first time.
    WriteFile(folder.ConfigFile(), "[common]\nlog-settings = true\ntrack-config-changes = true\n"
                                   "tracking-speed-multiplier-lockon = 0.5\n");
    settings.Load(OwnModule());
    const std::vector<std::string> both = LogMessages(ReadFile("reload.log"));
    // The first load left no " is now " line, so whatever matches here comes from the reload.
    EXPECT_EQ(Count(both, "Settings: track-config-changes is now true: live reload stays off until the game restarts"), 1);
    EXPECT_EQ(Count(both, "Settings: tracking-speed-multiplier-lockon is now 0.5: "), 1);
    // The total equals the two lines matched above, so the unchanged log-settings got none.
    EXPECT_EQ(Count(both, " is now "), 2);
}

}  // namespace
