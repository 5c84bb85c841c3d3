#include "settings/config_loader.h"

#include <INIReader.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/win32/native_path.h"
#include "platform/win32/win32.h"
#include "rig/camera_settings.h"
#include "settings/finite_float.h"
#include "log/log.h"

namespace {

constexpr DWORD kModuleNameSize = 1000;

void ReadBool(const INIReader& ini, const char* section, const char* key, bool& field) {
    WriteSetting(field, ini.GetBoolean(section, key, ReadSetting(field)));
}

void ReadVector(const INIReader& ini, const char* section, const char* key, FVector3& field) {
    const std::string text = ini.Get(section, key, "");
    FVector3 value;
    if (!text.empty() && ParseVector3(text, value)) WriteSetting(field, value);
}

void ReadFloat(const INIReader& ini, const char* section, const char* key, float& field) {
    const std::string text = ini.Get(section, key, "");
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return;  // no leading number: "fast", "", "\"5\""
    // strtod also reads "nan", "inf" and "1e999"; none is a usable tunable.
    float narrowed = 0.0f;
    if (NarrowToFiniteFloat(value, narrowed)) WriteSetting(field, narrowed);
}

}  // namespace

void FCameraSettings::Load(HMODULE module) {
    FLogger& log = FLogger::Get();
    try {
        char moduleName[kModuleNameSize] = {};
        GetModuleFileNameA(module, moduleName, kModuleNameSize);
        moduleName[kModuleNameSize - 1] = '\0';

        const std::string path = ModuleBaseName(moduleName) + "\\config.ini";
        log.Print("Reading config file: %s", path.c_str());

        const INIReader ini(NativePath(path));
        if (ini.ParseError() != 0) {
            log.Print("An error occurred reading the config file");
            return;
        }

        // Table order; each field is stored whole, so the camera thread sees
        // either the old or the new value of it, never a mixture.
        ReadBool(ini, "common", "track-config-changes", TrackConfigChanges);
        ReadVector(ini, "common", "offset", Offset);
        ReadVector(ini, "common", "offset-lockon", OffsetLockon);
        ReadFloat(ini, "common", "interpolation-speed", InterpolationSpeed);
        ReadFloat(ini, "common", "tracking-speed-multiplier", TrackingSpeedMultiplier);
        ReadFloat(ini, "common", "tracking-speed-multiplier-lockon", TrackingSpeedMultiplierLockon);
        ReadFloat(ini, "lock-on", "near-target-offset-adjust", NearTargetOffsetAdjust);
        ReadFloat(ini, "lock-on", "dynamic-y-offset", DynamicYOffset);
        ReadFloat(ini, "animation", "zoom-offset-multiplier", ZoomOffsetMultiplier);
        ReadFloat(ini, "collision", "retract-speed", RetractSpeed);
        ReadFloat(ini, "collision", "springback-speed", SpringbackSpeed);
    } catch (const std::exception&) {
        // Only allocation can fail in here. The load runs inside the entry point
        // and on the watcher thread, and neither may be thrown through.
        log.Print("An error occurred reading the config file");
    }
}
