#include "tools/camrig-check/config_check.h"

#include <INIReader.h>

#include <cstdio>

#include "platform/win32/native_path.h"
#include "rig/camera_settings.h"
#include "settings/config_loader.h"
#include "settings/settings_report.h"

namespace {

constexpr int kClean = 0;
constexpr int kSomethingIgnored = 1;
constexpr int kRejected = 2;

}  // namespace

int CheckConfig(const std::string& path) {
    const std::string nativePath = NativePath(path);
    const INIReader ini(nativePath);
    const FCameraSettings defaults;
    FCameraSettings settings;
    FKeysRead read;
    if (ini.ParseError() == 0) read = ApplyConfig(settings, ini);

    const FSettingsReport report = ReportSettings({path, nativePath, ini, read, defaults, settings, nullptr});
    for (const std::string& line : report.Lines) std::printf("%s\n", line.c_str());
    if (report.Rejected) return kRejected;
    return report.Ignored > 0 ? kSomethingIgnored : kClean;
}
