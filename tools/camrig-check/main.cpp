// camrig-check [PATH]: prints the settings report for a config.ini without the
// game, and says by its exit code whether the file is clean (0), has something
// without effect (1), or would be rejected or cannot be read (2).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "rig/camera_settings.h"
#include "settings/config_file.h"
#include "settings/config_loader.h"
#include "settings/settings_report.h"

namespace {

constexpr int kClean = 0;
constexpr int kSomethingIgnored = 1;
constexpr int kRejected = 2;

// Where the plug-in looks when it keeps its default name, from the game's folder.
constexpr const char* kDefaultPath = "camrig\\config.ini";

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: camrig-check [PATH]\n"
                 "Reads a camrig config file (default: %s under the current folder) the way the\n"
                 "plug-in does and prints every value in effect, where it came from, and each line\n"
                 "that has no effect and why.\n"
                 "Exit status: 0 everything has its effect, 1 something is ignored,\n"
                 "2 the file cannot be read or would be rejected as a whole.\n",
                 kDefaultPath);
}

int Check(const std::string& path) {
    const FConfigFile file = ReadConfigFile(path);
    const FCameraSettings defaults;
    FCameraSettings settings;
    FKeysRead read;
    if (file.ParseError() == 0) read = ApplyConfig(settings, *file.Ini);

    const FSettingsReport report = ReportSettings({path, file, read, defaults, settings, nullptr});
    for (const std::string& line : report.Lines) std::printf("%s\n", line.c_str());
    if (report.Rejected) return kRejected;
    return report.Ignored > 0 ? kSomethingIgnored : kClean;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        PrintUsage(stderr);
        return kRejected;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return kClean;
    }
    try {
        return Check(argc == 2 ? argv[1] : kDefaultPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camrig-check: %s\n", e.what());
        return kRejected;
    }
}
