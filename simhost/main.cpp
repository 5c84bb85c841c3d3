// simhost: the simulated game. Loads a plug-in the way a mod loader does,
// plays a scenario through its own camera code and writes a trace.
#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simhost/desktop.h"
#include "simhost/frame_pacer.h"
#include "simhost/help.h"
#include "simhost/host_functions.h"
#include "simhost/install_watch.h"
#include "simhost/interrupt.h"
#include "simhost/plugin_loader.h"
#include "simhost/plugin_log.h"
#include "simhost/scenario.h"
#include "simhost/scrambled_code.h"
#include "simhost/trace.h"

namespace {

// How long the function entries must stay unchanged before the installation counts as finished.
constexpr int kSettleMs = 100;
// Running out of this time only prints a warning; the scenario is still played.
constexpr int kInstallTimeoutMs = 5000;

// An empty string means the option was not given; main tests Plugin and Trace that way.
struct FOptions {
    std::string Plugin;
    std::string Scenario;
    std::string Trace;
    bool NoWait = false;
    bool Realtime = false;
    bool NoGamepadLibrary = false;
    bool Help = false;
    unsigned long Repeat = 1;  // 0: until interrupted
    // -1 means not asked for. 0 is a real request: scramble, load, then restore with no added
    // wait.
    long ScrambledMs = -1;     // --scrambled-code: how long the camera code stays scrambled
    // Other mods (--mod), loaded before the plug-in when named before it.
    std::vector<std::string> ModsBefore, ModsAfter;
};

// Returns the exit status so that main can report and leave in one statement. A trace write
// failure has status 1 and does not come through here.
int Fail(const std::string& message) {
    std::fprintf(stderr, "simhost: %s\n", message.c_str());
    return 2;
}

// Reads left to right and stops at the first mistake, described in error. A single-value option
// given twice keeps the last value.
bool ParseOptions(int argc, char** argv, FOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so the loop does not
        // read the value as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (arg == "--plugin") {
            if (!value(options.Plugin)) return false;
        } else if (arg == "--mod") {
            // An empty Plugin stands for "not named yet": in "--mod a --plugin p --mod b", a goes
            // before and b after. With no --plugin, all mods land in ModsBefore.
            std::string path;
            if (!value(path)) return false;
            (options.Plugin.empty() ? options.ModsBefore : options.ModsAfter).push_back(path);
        } else if (arg == "--scenario") {
            if (!value(options.Scenario)) return false;
        } else if (arg == "--trace") {
            if (!value(options.Trace)) return false;
        } else if (arg == "--no-wait") {
            options.NoWait = true;
        } else if (arg == "--realtime") {
            options.Realtime = true;
        } else if (arg == "--no-gamepad-library") {
            options.NoGamepadLibrary = true;
        } else if (arg == "--scrambled-code") {
            std::string text;
            if (!value(text)) return false;
            char* end = nullptr;
            // strtoul reports overflow only through errno and does not clear it on success, so an
            // old ERANGE would reject a good number.
            errno = 0;
            const unsigned long ms = std::strtoul(text.c_str(), &end, 10);
            // The digits-only test is needed because strtoul accepts leading blanks and signs, and
            // would turn "-1" into a huge value.
            if (text.empty() || *end != '\0' || text.find_first_not_of("0123456789") != std::string::npos ||
                errno == ERANGE || ms > 600000) {
                error = "--scrambled-code needs milliseconds, 0 to 600000, not \"" + text + "\"";
                return false;
            }
            options.ScrambledMs = static_cast<long>(ms);
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--repeat") {
            std::string text;
            if (!value(text)) return false;
            char* end = nullptr;
            errno = 0;
            options.Repeat = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || text.find_first_not_of("0123456789") != std::string::npos ||
                errno == ERANGE) {
                error = "--repeat needs a whole number (0: until interrupted), not \"" + text + "\"";
                return false;
            }
        } else {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    // Help needs no scenario, but a bad option anywhere on the line still fails before this point.
    if (options.Help) return true;
    if (options.Scenario.empty()) {
        error = "--scenario is required";
        return false;
    }
    return true;
}

// The camera object lives where the game keeps it: static storage, zeroed, so
// its lock-on flag is 0 before the first frame.
HostCameraObject g_Camera{};

}  // namespace

int main(int argc, char** argv) {
    FOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fputs(kHostUsage, stderr);
        return Fail(error);
    }
    if (options.Help) {
        std::fputs(HostHelpText().c_str(), stdout);
        return 0;
    }

    HostScenario scenario;
    // Read before any library is loaded, so a bad scenario ends the run with no plug-in code
    // started.
    if (!LoadScenario(options.Scenario, scenario, error)) return Fail(error);

#ifdef SIGPIPE
    // A reader that goes away must not kill the game mid-frame.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // One nonzero byte in any frame is enough, since each bit is a held key.
    bool keysPlayed = false;
    for (const HostFrameInput& frame : scenario.Frames) {
        for (const std::uint8_t keys : frame.KeysDown) keysPlayed = keysPlayed || keys != 0;
    }
    StartHostDesktop(!options.NoGamepadLibrary, keysPlayed);
    // Mods named before the plug-in are in first; the installation watch
    // waits for the plug-in's own changes on top of theirs.
    for (const std::string& mod : options.ModsBefore)
        if (!LoadPlugin(mod, error)) return Fail("cannot load mod " + mod + ": " + error);
    // Must come before the scrambling: the baseline has to hold the real entry bytes, or restored
    // code would itself look like a change.
    const HostEntrySnapshot before = TakeEntrySnapshot();
    // A packed game: its code is unpacked only after the plug-in has loaded,
    // and none of it runs before.
    const auto start = std::chrono::steady_clock::now();
    if (options.ScrambledMs >= 0 && !ScrambleCameraCode(error)) return Fail("cannot scramble the camera code: " + error);
    HostPluginLog pluginLog;
    if (!options.Plugin.empty() && !LoadPlugin(options.Plugin, error))
        return Fail("cannot load plug-in " + options.Plugin + ": " + error);
    for (const std::string& mod : options.ModsAfter)
        if (!LoadPlugin(mod, error)) return Fail("cannot load mod " + mod + ": " + error);
    if (options.ScrambledMs >= 0) {
        // Counted from start, so loading time is included: with 300 ms asked and 200 ms spent
        // loading, about 100 ms remain. A deadline already past does not wait.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(options.ScrambledMs));
        if (!RestoreCameraCode(error)) return Fail("cannot restore the camera code: " + error);
    }
    if (!options.Plugin.empty()) {
        pluginLog.Path = PluginLogPath(options.Plugin);
        if (!options.NoWait) {
            if (!WaitForInstallation(before, kSettleMs, kInstallTimeoutMs))
                std::fprintf(stderr, "simhost: the plug-in's installation did not settle within %d ms\n",
                             kInstallTimeoutMs);
            std::fprintf(stderr, "simhost: detoured: %s\n", DetouredFunctions(before, TakeEntrySnapshot()).c_str());
        }
    }

    HostTrace trace;
    if (!options.Trace.empty() && !OpenTrace(trace, options.Trace, error)) return Fail(error);

    // Until here Ctrl-C keeps its default action and can end a slow load or installation wait.
    CatchStopRequests();
    // The pacer's clock starts on construction, so it is created after loading and waiting, which
    // would otherwise make the first frames overdue.
    const HostFramePacer pacer;
    // Lives outside both loops, so time and frame number run on across repeats.
    HostTraceFrame line;
    bool stopped = false;
    for (unsigned long round = 0; !stopped && (options.Repeat == 0 || round < options.Repeat); ++round) {
        for (const HostFrameInput& input : scenario.Frames) {
            // Added before the wait: a frame is due once its own step has passed, so steps of 0.5
            // s play at 0.5 s and 1.0 s.
            line.Time += FrameSeconds(input.Dt);
            stopped = g_HostStopRequested.load(std::memory_order_relaxed) ||
                      (options.Realtime && !WaitUntilDue(pacer, line.Time, g_HostStopRequested));
            // Leaves before the frame is played, so no partial line is written; stopped then ends
            // the outer loop too.
            if (stopped) break;
            PollPluginLog(pluginLog);
            line.ConfigLoads = pluginLog.Loads;
            line.Input = &input;
            // Must precede HostRunFrame, because the plug-in reads keys and focus while the frame
            // runs.
            ShowHostFrameInput(input);
            line.Result = HostRunFrame(g_Camera, input);
            // With SIGPIPE ignored, a trace reader that has gone away shows up here as a failed
            // write.
            if (!WriteTraceLine(trace, line)) {
                std::fprintf(stderr, "simhost: cannot write the trace at frame %llu: %s\n", line.Frame,
                             std::strerror(errno));
                return 1;
            }
            ++line.Frame;
        }
    }
    CloseTrace(trace);

    // Without the wait, the detours are reported only now, after the frames have run alongside the
    // installation.
    if (!options.Plugin.empty() && options.NoWait)
        std::fprintf(stderr, "simhost: detoured: %s\n", DetouredFunctions(before, TakeEntrySnapshot()).c_str());
    return 0;
}
