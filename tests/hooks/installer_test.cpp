// The installer in a process whose image carries the host's camera code, the
// frame routine with the tick's call site included.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "hooks/hook_installer.h"
#include "hooks/hook_table.h"
#include "hooks/module_scanner.h"
#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "rig/camera_settings.h"
#include "log/log.h"
#include "simhost/host_functions.h"
#include "tests/hooks/fresh_process.h"
#include "tests/hooks/installer_log.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

namespace {

// What one row should lead to. Target is the function to be hooked: the match itself, except for
// CameraTick, where the match is a call site and Target is the function called there. Detour is
// the name that appears in the log when the detour is first entered.
struct FExpectedRow {
    FHookPattern Pattern;
    void* Target;
    const char* Detour;
};

// Kept in the order in which the installer reports its rows, because the tests compare by index;
// PivotInterp has to stay at index 3.
const FExpectedRow AllRows[] = {
    {CameraTickPattern, reinterpret_cast<void*>(&HostCameraTick), "hk_CameraUpdate"},
    {TargetPositionPattern, reinterpret_cast<void*>(&HostTargetPosition), "hk_TargetPos"},
    {LockonStatePattern, reinterpret_cast<void*>(&HostLockonState), "hk_LockonState"},
    {PivotInterpPattern, reinterpret_cast<void*>(&HostPivotInterp), "hk_PivotInterp"},
    {CameraAnimPattern, reinterpret_cast<void*>(&HostCameraAnim), "hk_CamAnim"},
    {CameraZoomPattern, reinterpret_cast<void*>(&HostCameraZoom), "hk_CamZoom"},
    {CollisionPattern, reinterpret_cast<void*>(&HostCollision), "hk_Collision"},
    {PalanquinPattern, reinterpret_cast<void*>(&HostPalanquin), "hk_Palanquin"},
};

// Leaves out PivotInterp on request and keeps the order of the rest, giving seven rows or eight.
std::vector<FExpectedRow> ExpectedRows(bool withPivotInterp) {
    std::vector<FExpectedRow> rows;
    for (const FExpectedRow& row : AllRows) {
        if (withPivotInterp || std::string(row.Pattern.Name) != "PivotInterp") {
            rows.push_back(row);
        }
    }
    return rows;
}

std::string CreatedLine(const char* name, void* target) {
    char offset[32];
    // A target 0x1a30 bytes past the image base gives "(base+0x1a30)". The cast assumes that the
    // offset fits in an unsigned int.
    std::snprintf(offset, sizeof offset, "(base+%#x)",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(target) -
                                        reinterpret_cast<std::uintptr_t>(GetMainModuleBase())));
    return std::string("Created hook: ") + name + " " + PointerText(target) + " " + offset;
}

// Search line, region lines, the matches, for CameraTick the call's decoding,
// and last the given report line.
void ExpectRowLines(const FLoggedRow& row, const FExpectedRow& expected, const std::string& report) {
    const std::vector<std::string>& lines = row.Lines;
    SCOPED_TRACE(expected.Pattern.Name);
    // The least a found row can have: the search line, one region, one match and the report.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Searching for pattern: " + FormatPattern(ParsePattern(expected.Pattern.Text)));
    // From here i is a cursor: each loop leaves it on the first line that is not of the kind just
    // skipped.
    std::size_t i = 1;
    for (; i < lines.size() && StartsWith(lines[i], "Checking region: "); ++i) {
    }
    // Still 1 would mean that no region line followed the search line.
    EXPECT_GT(i, 1u);
    ASSERT_LT(i, lines.size());
    void* firstMatch = nullptr;
    // Reads the first match before the loop below skips the rest, since the first is the one the
    // hook is built on.
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "Found signature at %p", &firstMatch), 1) << lines[i];
    for (; i < lines.size() && StartsWith(lines[i], "Found signature at "); ++i) {
    }
    if (expected.Target == reinterpret_cast<void*>(&HostCameraTick)) {
        // Three lines remain: the decoding, the call target and the report. With two regions and
        // one match, i is 4 here and the row has 7 lines.
        ASSERT_EQ(lines.size(), i + 3);
        EXPECT_EQ(lines[i], "Decoding call: " + PointerText(static_cast<std::uint8_t*>(firstMatch) + 14));
        EXPECT_EQ(lines[i + 1], "Call target: " + PointerText(expected.Target));
    } else {
        // Only the report remains, so two regions and one match make a row of 5 lines.
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(firstMatch, expected.Target);
    }
    EXPECT_EQ(lines.back(), report);
}

// Points the log at a fresh folder for each test. The helpers are static and work through the
// global LogFilePath, so the tests' captureless lambdas can call them in the child process.
class HookInstaller : public testing::Test {
protected:
    void SetUp() override { LogFilePath = Scratch.File("camrig.log"); }

    // Runs the installer once in this (child) process and returns its log.
    static std::vector<std::string> Install(bool initialiseEngine) {
        // Starts from no log, so the lines returned are those of this run alone.
        std::filesystem::remove(LogFilePath);
        if (initialiseEngine) {
            EXPECT_EQ(MH_Initialize(), MH_OK);
        }
        // The installer's thread function is called directly, so it has finished and its log is
        // complete when this returns.
        EXPECT_EQ(HookInstallerThread(nullptr), 0u);
        return ReadLogLines(LogFilePath);
    }

    // One frame that calls every host function, as the host's own code does.
    static std::vector<std::string> DetoursEnteredByAFrame() {
        // Drops the installer's lines, so that what is read back was written during the frame.
        std::filesystem::remove(LogFilePath);
        HostCameraObject camera{};
        HostFrameInput input;
        input.Zoom = true;
        input.Palanquin = true;
        input.Target = true;
        HostRunFrame(camera, input);
        // A W of exactly 1 is the tests' mark that the rig wrote the position; the tests where
        // nothing is hooked expect another value.
        EXPECT_EQ(camera.Position.W, 1.0f) << "the rig did not write the camera";
        std::vector<std::string> entered;
        for (const std::string& line : ReadLogLines(LogFilePath)) {
            for (const FExpectedRow& row : AllRows) {
                // The blank before the name and the comma after it make the whole name match, not
                // a part of a longer one.
                if (StartsWith(line, "First hook call: ") &&
                    line.find(std::string(" ") + row.Detour + ",") != std::string::npos) {
                    entered.push_back(row.Detour);
                }
            }
        }
        // The log has the detours in the order they were entered, so they are sorted to compare
        // with SortedDetours. Repeats are kept: a detour that logs its first call twice fails the
        // comparison.
        std::sort(entered.begin(), entered.end());
        return entered;
    }

    ScratchFolder Scratch;
};

std::vector<std::string> SortedDetours(const std::vector<FExpectedRow>& rows) {
    std::vector<std::string> names;
    for (const FExpectedRow& row : rows) {
        names.push_back(row.Detour);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(HookInstaller, DefaultsHookSevenRowsInOrderAndFramesEnterTheDetours) {
    InFreshProcess([] {
        const std::vector<std::string> lines = Install(true);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Base module address: " + PointerText(GetMainModuleBase()));
        // With both multipliers at their defaults the row must not be mentioned at all, not even
        // as skipped or failed.
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("PivotInterp"), std::string::npos) << line;
        }
        const std::vector<FLoggedRow> rows = LoggedRows(lines);
        const std::vector<FExpectedRow> expected = ExpectedRows(false);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ExpectRowLines(rows[i], expected[i], CreatedLine(expected[i].Pattern.Name, expected[i].Target));
        }
        // A failed apply adds a line after the rows, so a report as the last line also shows that
        // the apply had nothing to complain of.
        EXPECT_EQ(lines.back(), rows.back().Lines.back()) << "nothing is written after the last row";
        EXPECT_EQ(DetoursEnteredByAFrame(), SortedDetours(expected));
    });
}

struct FMultipliers {
    float Free;
    float Lockon;
};

TEST_F(HookInstaller, AnyMultiplierOtherThanOneAddsPivotInterp) {
    // Either multiplier alone is enough. NaN belongs here because it compares unequal to every
    // number, 1 included.
    const FMultipliers cases[] = {{0.5f, 1.0f}, {1.0f, 0.5f}, {std::nanf(""), 1.0f}};
    for (const FMultipliers& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Free << " " << c.Lockon);
        // Each case needs its own process, since the installer's run happens once per process. On
        // Windows the child repeats this loop and runs only the call with its index, so the cases
        // must keep a fixed order.
        InFreshProcess([c] {
            WriteSetting(Settings.TrackingSpeedMultiplier, c.Free);
            WriteSetting(Settings.TrackingSpeedMultiplierLockon, c.Lockon);
            const std::vector<FLoggedRow> rows = LoggedRows(Install(true));
            const std::vector<FExpectedRow> expected = ExpectedRows(true);
            ASSERT_EQ(rows.size(), expected.size());
            // Only the added row is checked line by line here; the frame below covers the others
            // through their detours.
            ExpectRowLines(rows[3], expected[3], CreatedLine("PivotInterp", expected[3].Target));
            EXPECT_EQ(DetoursEnteredByAFrame(), SortedDetours(expected));
        });
    }
}

// CameraTick's own failure holds every other row back: each is still searched
// and found, and none goes in without the tick's detour.
TEST_F(HookInstaller, EngineNotInitialisedFailsCameraTickAndHoldsBackTheOtherRows) {
    InFreshProcess([] {
        // A hold that failed earlier: its reason is not this apply's.
        camrig::mh::HoldFailureRecord().Reason = camrig::mh::EHoldFailure::TooManyThreads;
        const std::vector<std::string> lines = Install(false);
        ASSERT_FALSE(lines.empty());
        // An exact match: the stale TooManyThreads reason set above must not be appended to the
        // status.
        EXPECT_EQ(lines.back(), "Cannot apply hooks: MH_ERROR_NOT_INITIALIZED");
        const std::vector<FLoggedRow> rows = LoggedRows(lines);
        const std::vector<FExpectedRow> expected = ExpectedRows(false);
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Row 0 is CameraTick, which meets the engine's error itself; the others report that
            // they wait for it. ExpectRowLines still demands their search and match lines.
            ExpectRowLines(rows[i], expected[i],
                           std::string("Cannot create hook: ") + expected[i].Pattern.Name +
                               (i == 0 ? " MINHOOK_ERROR.MH_ERROR_NOT_INITIALIZED" : " NEEDS_CAMERA_TICK"));
        }
        // Nothing was hooked: the frame runs the host's own code.
        HostCameraObject camera{};
        HostRunFrame(camera, HostFrameInput{});
        EXPECT_NE(camera.Position.W, 1.0f);
    });
}

#if !defined(_WIN32)
// A process whose rights are hardened cannot open itself with every right
// (here: one that made itself undumpable); the executable's own module
// handle still gives the base, and every row is found.
TEST_F(HookInstaller, ProcessThatCannotOpenItselfStillFindsItsImage) {
    InFreshProcess([] {
        // Changes this process for good, which is one more reason to do it in a child.
        ASSERT_EQ(prctl(PR_SET_DUMPABLE, 0), 0);
        // Proves the precondition: if the process could still open itself, the checks below would
        // pass without showing anything.
        EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        const std::vector<std::string> lines = Install(true);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(GetMainModuleBase(), nullptr);
        EXPECT_EQ(GetMainModuleBase(), GetModuleHandleA(nullptr));
        EXPECT_EQ(lines.front(), "Base module address: " + PointerText(GetModuleHandleA(nullptr)));
        EXPECT_EQ(LoggedRows(lines).size(), ExpectedRows(false).size());
        EXPECT_EQ(CountPrefix(lines, "Created hook: "), static_cast<int>(ExpectedRows(false).size()));
    });
}

// A thread that blocks every signal cannot be held, so the apply fails; the
// log's last line says so and names the thread, after the rows as usual.
TEST_F(HookInstaller, ApplyThatCannotHoldTheThreadsSaysWhy) {
    InFreshProcess([] {
        // Zero means that the blocker is not ready yet.
        std::atomic<int> tid{0};
        std::atomic<bool> stop{false};
        std::thread blocker([&] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            // Stored only after the mask is set, so once the main thread sees a nonzero id the
            // signals are already blocked and the installer cannot start too early.
            tid = static_cast<int>(syscall(SYS_gettid));
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (tid.load() == 0) std::this_thread::yield();
        const std::vector<std::string> lines = Install(true);
        // The blocker is joined before the first ASSERT. A failed ASSERT returns from the lambda,
        // and destroying a thread that is still joinable would terminate the process instead of
        // reporting the failure.
        stop = true;
        blocker.join();
        // The rows are searched and reported before the detours are applied together, so a failed
        // apply leaves their number unchanged.
        ASSERT_EQ(LoggedRows(lines).size(), ExpectedRows(false).size());
        ASSERT_FALSE(lines.empty());
        const std::string why =
            "Cannot apply hooks: MH_UNKNOWN thread " + std::to_string(tid.load()) + " blocks the hold signal";
        // Compares only the beginning, so the line may carry more detail after the reason. A line
        // shorter than why gives a plain mismatch, as substr stops at its end.
        EXPECT_EQ(lines.back().substr(0, why.size()), why);
        // Nothing went in: the frame runs the host's own code.
        HostCameraObject camera{};
        HostRunFrame(camera, HostFrameInput{});
        EXPECT_NE(camera.Position.W, 1.0f);
    });
}

#endif

}  // namespace
