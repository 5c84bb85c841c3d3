// A host image with pages that fault on a read: a library preloaded into the
// host takes the rights away from pages inside the image before the plug-in
// scans it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"
#include "tests/support/trace_rows.h"

namespace {

// Every detour entered at least once.
const char* const kScenario = "dt,lockon,target,zoom,palanquin,hit\n0.1,0,0,0,0,0\n0.1,1,1,1,1,1\n0.1,0,0,0,0,0\n";

TEST(HostileImage, ScanPassesOverNoAccessAndExecuteOnlyPagesInsideTheImage) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), kScenario);
    FHostOptions options = WithArgs(PluginArgs());
    options.Program = SimhostLargePath();
    // The preloaded library does not come before the sanitizer runtime in the
    // load order; that is all this check of the sanitizer is about.
    options.ExtraEnv = {std::string("LD_PRELOAD=") + CAMRIG_GUARD_PAGES,
                        "ASAN_OPTIONS=verify_asan_link_order=0"};
    const FHostExit exit = RunHost(dir, options);
    ASSERT_EQ(exit.Signal, 0) << exit.Stderr;
    ASSERT_EQ(exit.Code, 0) << exit.Stderr;

    // The pages really are unreadable in the host.
    const auto page = [&](const std::string& kind) {
        const auto at = exit.Stderr.find("guard: " + kind + " ");
        EXPECT_NE(at, std::string::npos) << exit.Stderr;
        const std::string line = exit.Stderr.substr(at, exit.Stderr.find('\n', at) - at);
        return line;
    };
    const std::string noAccess = page("no-access"), execOnly = page("exec-only");
    EXPECT_NE(noAccess.find(" ---p "), std::string::npos) << noAccess;
    EXPECT_NE(execOnly.find(" --xp "), std::string::npos) << execOnly;

    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 7);
    EXPECT_EQ(CountPrefix(log, "Cannot create hook: "), 0);
    for (const std::string& guard : {noAccess, execOnly}) {
        std::istringstream words(guard);
        std::string label, kind, address;
        words >> label >> kind >> address;
        ASSERT_EQ(address.rfind("0x", 0), 0u) << guard;
        // Listed by each of the seven searches like any region of the image,
        // and never read: nothing is found there and the host lives on.
        EXPECT_EQ(CountPrefix(log, "Checking region: " + address + " "), 7) << address;
    }
    for (const FTraceRow& row : ParseTrace(ReadFile(dir.File("t.csv")))) EXPECT_EQ(row.Num("live"), 1);
}

}  // namespace
