// Functions shared with another mod (tests/e2e/other_mod): hooked by it
// before camrig, with either jump other engines write, or after camrig. Both
// detours run on every call and the camera is camrig's. CameraTick is found
// by its call site; Palanquin by its entry bytes, which the other mod's jump
// has overwritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/model_check.h"
#include "tests/e2e/tour.h"
#include "tests/support/host_run.h"
#include "tests/support/log_messages.h"

namespace {

// Gives the path in the system's own form: on Windows each forward slash becomes a backslash,
// elsewhere it stays as built.
std::string OtherHookPath() {
    std::string path = CAMRIG_OTHER_HOOK;
#if defined(_WIN32)
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

struct SharedCase {
    const char* Name;
    const char* Mode;  // CAMRIG_TEST_OTHER_HOOK
    bool Before;       // the other mod hooks before camrig
    // Used both to tell the other mod which function to hook and to find that row's lines in
    // camrig's log.
    const char* Row = "CameraTick";
};

const SharedCase kCases[] = {
    {"jmp_rel32_before", "jmp5", true},
    {"jmp_absolute_before", "abs14", true},
    {"jmp_rel32_after", "jmp5-after", false},
    {"palanquin_jmp_rel32_before", "jmp5", true, "Palanquin"},
    {"palanquin_jmp_absolute_before", "abs14", true, "Palanquin"},
};

class SharedHook : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedHook, BothDetoursRunOnEveryFrameAndTheTraceMatchesTheModel) {
    const SharedCase& c = GetParam();
    ScratchFolder dir;
    WriteConfig(dir, "[common]\n");
    std::vector<HostFrameInput> frames = BuildTour();
    frames.resize(120);
    // Sixty riding frames, 30 to 89, give the Palanquin cases a call count that differs from the
    // 120 frames of the run.
    for (std::size_t i = 30; i < 90; ++i) frames[i].Palanquin = true;
    const bool tick = std::string(c.Row) == "CameraTick";
    WriteFile(dir.File("s.csv"), ScenarioCsv(frames));
    std::vector<std::string> args = PluginArgs();
    // Argument order sets load order: in front of the plug-in's arguments the other mod hooks
    // first, behind them it hooks second.
    args.insert(c.Before ? args.begin() : args.end(), {"--mod", OtherHookPath()});
    FHostOptions options = WithArgs(args);
    options.ExtraEnv.push_back(std::string("CAMRIG_TEST_OTHER_HOOK=") + c.Mode);
    options.ExtraEnv.push_back(std::string("CAMRIG_TEST_OTHER_HOOK_TARGET=") + c.Row);
    const FHostExit run = RunHost(dir, options);
    ASSERT_EQ(run.Code, 0) << run.Stderr;

    const std::vector<std::string> log = LogMessages(ReadFile(dir.File("camrig.log")));
    EXPECT_EQ(CountPrefix(log, "Created hook: "), 7);
    int ownerLines = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        // The owner line must start with the row's name and be followed directly by that row's
        // "Created hook" line.
        if (log[i].rfind(std::string(c.Row) + " was hooked first by ", 0) != 0) continue;
        ++ownerLines;
        EXPECT_NE(log[i].find("other_hook"), std::string::npos) << log[i];
        const std::string tail = "; camrig's detour goes in after it, both run";
        EXPECT_EQ(log[i].substr(log[i].size() - tail.size()), tail) << log[i];
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1].rfind(std::string("Created hook: ") + c.Row + " ", 0), 0u) << log[i + 1];
    }
    // When the other mod comes later, camrig finds nothing in place at its own hooking and reports
    // no owner.
    EXPECT_EQ(ownerLines, c.Before ? 1 : 0);
    int anyOwner = 0;
    // Counts owner lines for any row; equality with the count above shows that no unshared
    // function was reported as hooked.
    for (const std::string& line : log) anyOwner += line.find(" was hooked first by ") != std::string::npos;
    EXPECT_EQ(anyOwner, ownerLines) << "only " << c.Row << " is shared";

    ExpectTraceMatchesModel(ParseTrace(ReadFile(dir.File("t.csv"))), frames, ModelSettings{});
    // The other mod's own count proves its detour ran too: once a frame for CameraTick (120), once
    // a riding frame for Palanquin (60).
    EXPECT_EQ(ReadFile(dir.File("other_hook.count")), std::to_string(tick ? frames.size() : 60) + "\n");
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mods, SharedHook, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
