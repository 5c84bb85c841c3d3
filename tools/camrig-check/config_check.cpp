/*
 * Reads a config, applies it over default settings and prints the resulting report, whose verdict
 * becomes the exit code.
 */
#include "tools/camrig-check/config_check.h"

#include <cstdio>

#include "rig/camera_settings.h"
#include "settings/config_file.h"
#include "settings/config_loader.h"
#include "settings/settings_report.h"

namespace {

constexpr int kClean = 0;
constexpr int kSomethingIgnored = 1;
constexpr int kRejected = 2;

}  // namespace

int CheckConfig(const std::string& path) {
    const FConfigFile file = ReadConfigFile(path);
    const FCameraSettings defaults;
    FCameraSettings settings;
    FKeysRead read;
    // Ini is only dereferenced after a clean parse; otherwise settings stay at their defaults and
    // the report is still printed.
    if (file.ParseError() == 0) read = ApplyConfig(settings, *file.Ini);

    const FSettingsReport report = ReportSettings({path, file, read, defaults, settings, nullptr});
    for (const std::string& line : report.Lines) std::printf("%s\n", line.c_str());
    // Rejection outranks ignored entries.
    if (report.Rejected) return kRejected;
    return report.Ignored > 0 ? kSomethingIgnored : kClean;
}
