// camrig-check [PATH]: prints the settings report for a config.ini without the
// game, and says by its exit code whether the file is clean (0), has something
// without effect (1), or would be rejected or cannot be read (2).
// camrig-check --game FILE [CONFIG] [--json]: the build check of a game's
// executable (see PrintUsage).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/camrig-check/check_output.h"
#include "tools/camrig-check/config_check.h"
#include "tools/camrig-check/config_patterns.h"
#include "tools/camrig-check/game_check.h"
#include "tools/camrig-check/game_file.h"

namespace {

// Shared by wrong usage, a file that cannot be used and an exception, so a caller sees 2 whenever
// there is no result to judge.
constexpr int kRejected = 2;

// Where the plug-in looks when it keeps its default name, from the game's folder.
constexpr const char* kDefaultPath = "camrig\\config.ini";

// The stream is the caller's choice: asked-for help goes to stdout, while a wrong command line
// gets the same text on stderr.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: camrig-check [PATH]\n"
                 "       camrig-check --game FILE [CONFIG] [--json]\n"
                 "Reads a camrig config file (default: %s under the current folder) the way the\n"
                 "plug-in does and prints every value in effect, where it came from, and each line\n"
                 "that has no effect and why.\n"
                 "Exit status: 0 everything has its effect, 1 something is ignored,\n"
                 "2 the file cannot be read or would be rejected as a whole.\n"
                 "\n"
                 "With --game, reads the game's executable FILE (PE32+ or ELF64, never run) and\n"
                 "prints, per hook, where the plug-in's pattern lies in the file's code, the\n"
                 "closest places and a proposed pattern for a hook not found, the file's\n"
                 "fingerprint and a verdict; with CONFIG, also checks its [patterns] as the\n"
                 "plug-in uses them. --json prints the same as one JSON object.\n"
                 "Exit status: 0 every hook found once, 1 a hook not found or found more than\n"
                 "once, 2 the file cannot be read or is not such an executable.\n",
                 kDefaultPath);
}

// An empty configPath means that no config was given, and the overrides then stay empty. The
// config is read before the game's file, so a bad one ends the run before a large executable is
// loaded.
int CheckGameFile(const std::string& path, const std::string& configPath, bool json) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::vector<FPatternOverride> overrides;
    std::string configError;
    if (!configPath.empty() && !ReadConfigPatterns(configPath, overrides, configError)) {
        std::fprintf(stderr, "camrig-check: %s: %s\n", configPath.c_str(), configError.c_str());
        return kRejected;
    }
    // Both ways to fail, reading the file and parsing it as an executable, leave their reason in
    // error and meet at the report below; success returns from inside.
    if (ReadGameFile(path, bytes, error)) {
        const FImageRead read = ReadExecutableImage(bytes);
        if (read.Image) {
            const FGameCheck check = CheckGame(path, bytes, *read.Image, overrides);
            const std::string out = json ? GameCheckJson(check) : GameCheckText(check);
            // Written by length and not as a format string, so a percent sign in a path or pattern
            // is printed as it is.
            std::fwrite(out.data(), 1, out.size(), stdout);
            return GameCheckExitCode(check);
        }
        error = read.Error;
    }
    std::fprintf(stderr, "camrig-check: %s: %s\n", path.c_str(), error.c_str());
    // The message on stderr is printed in either mode; the JSON object on stdout comes on top, so
    // a program reading the output still gets one to parse.
    if (json) std::fputs(UnreadableJson(path, error).c_str(), stdout);
    return kRejected;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Help is recognised only as the first argument; in a later place it is taken for a file
        // name.
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            PrintUsage(stdout);
            return 0;
        }
        bool game = false, json = false;
        std::vector<std::string> files;
        // Flags may stand anywhere and only the order of the other arguments counts. An unknown
        // option is kept as a file name, so it ends in a usage error or a file that cannot be
        // opened.
        for (const std::string& a : args) {
            if (a == "--game") {
                game = true;
            } else if (a == "--json") {
                json = true;
            } else {
                files.push_back(a);
            }
        }
        // With --game one or two files are needed; without it at most one is allowed and --json is
        // refused. Two config paths without --game, for example, print the usage and exit with 2.
        if (game ? (files.empty() || files.size() > 2) : (json || files.size() > 1)) {
            PrintUsage(stderr);
            return kRejected;
        }
        // The first file is the executable and the second, if there is one, the config.
        if (game) return CheckGameFile(files[0], files.size() == 2 ? files[1] : std::string(), json);
        return CheckConfig(files.empty() ? kDefaultPath : files[0]);
    } catch (const std::exception& e) {
        // An exception, such as running out of memory on a huge file, becomes a message and exit
        // status 2 instead of ending the process abnormally.
        std::fprintf(stderr, "camrig-check: %s\n", e.what());
        return kRejected;
    }
}
