#include "settings/config_loader.h"

#include <INIReader.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "controls/key_names.h"
#include "log/log.h"
#include "platform/win32/system_paths.h"
#include "platform/win32/win32.h"
#include "settings/config_file.h"
#include "settings/finite_float.h"
#include "settings/pattern_section.h"
#include "settings/setting_keys.h"
#include "settings/settings_report.h"

namespace {

bool ReadBool(const INIReader& ini, const FSettingKey& key, bool& field) {
    const bool current = ReadSetting(field);
    WriteSetting(field, ini.GetBoolean(key.Section, key.Name, current));
    // GetBoolean falls back to its default for text that is no bool word, so
    // the word was read exactly when both defaults give the same answer.
    return ini.GetBoolean(key.Section, key.Name, false) == ini.GetBoolean(key.Section, key.Name, true);
}

bool ReadVector(const INIReader& ini, const FSettingKey& key, FVector3& field) {
    const std::string text = ini.Get(key.Section, key.Name, "");
    FVector3 value;
    if (text.empty() || !ParseVector3(text, value)) return false;
    WriteSetting(field, value);
    return true;
}

bool ReadFloat(const INIReader& ini, const FSettingKey& key, float& field) {
    const FFloatReading reading = ReadFloatText(ini.Get(key.Section, key.Name, ""));
    if (reading.Read) WriteSetting(field, reading.Value);
    return reading.Read;
}

// An unknown name binds nothing rather than keeping an older binding: the
// player asked for some other key, not for the old one.
bool ReadChordKey(const INIReader& ini, const FSettingKey& key, FKeyChord& field) {
    const std::string text = ini.Get(key.Section, key.Name, "");
    if (text.empty()) return false;
    const FChordReading reading = ReadChord(text);
    WriteSetting(field, reading.Chord);
    return reading.Ok;
}

// Names that are not plain file names are left out; a list too long to keep
// leaves the one before in place.
bool ReadPresetList(const INIReader& ini, const FSettingKey& key, FPresetList& field) {
    const std::string text = ini.Get(key.Section, key.Name, "");
    if (text.empty()) return false;
    FPresetList list;
    if (!StorePresetNames(SplitPresetNames(text), list)) return false;
    WriteSetting(field, list);
    return true;
}

// The values of the process's first load: what the entry point and the hook
// installer decided on. Loads never overlap, so plain storage will do.
std::optional<FCameraSettings>& StartupSettings() {
    static std::optional<FCameraSettings> startup;
    return startup;
}

// The whole report when log-settings asks for it; otherwise only what in the
// file had no effect, or why the file was not read, so that a mistake speaks
// up by default and a clean file adds nothing. The settings are in place by
// now: a report that cannot be built must not make the load look failed.
void LogReport(const FSettingsOutcome& outcome, bool wholeReport) {
    FLogger& log = FLogger::Get();
    try {
        const FSettingsReport report = ReportSettings(outcome);
        if (wholeReport) {
            for (const std::string& line : report.Lines) log.Print("%s", line.c_str());
        } else {
            for (const std::string& line : report.Findings) log.Print("%s%s", kFindingPrefix, line.c_str());
        }
    } catch (const std::exception&) {
        if (wholeReport) log.Print("%sthe report could not be written (out of memory)", kReportPrefix);
    }
}

}  // namespace

FFloatReading ReadFloatText(const std::string& text) {
    FFloatReading reading;
    char* end = nullptr;
    reading.Number = std::strtod(text.c_str(), &end);
    reading.Consumed = static_cast<std::size_t>(end - text.c_str());
    if (reading.Consumed == 0) return reading;  // no leading number: "fast", "", "\"5\""
    // strtod also reads "nan", "inf" and "1e999"; none is a usable tunable.
    reading.Read = NarrowToFiniteFloat(reading.Number, reading.Value);
    return reading;
}

FKeysRead ApplyConfig(FCameraSettings& settings, const INIReader& ini) {
    // Each field is stored whole, so the camera thread sees either the old or
    // the new value of it, never a mixture.
    FKeysRead read;
    const auto keys = SettingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const FSettingKey& key = keys[i];
        read[i] = std::visit(
            [&](auto member) {
                auto& field = settings.*member;
                using Field = std::remove_reference_t<decltype(field)>;
                if constexpr (std::is_same_v<Field, bool>) return ReadBool(ini, key, field);
                else if constexpr (std::is_same_v<Field, FVector3>) return ReadVector(ini, key, field);
                else if constexpr (std::is_same_v<Field, FKeyChord>) return ReadChordKey(ini, key, field);
                else if constexpr (std::is_same_v<Field, FPresetList>) return ReadPresetList(ini, key, field);
                else return ReadFloat(ini, key, field);
            },
            key.Field);
    }
    return read;
}

std::recursive_mutex& LoadLock() {
    static std::recursive_mutex lock;
    return lock;
}

void FCameraSettings::Load(HMODULE module) { LoadFile(module, "config.ini"); }

void FCameraSettings::LoadFile(HMODULE module, const char* fileName) {
    // The watcher and the preset key may both load; one at a time.
    const std::lock_guard<std::recursive_mutex> hold(LoadLock());
    FLogger& log = FLogger::Get();
    try {
        // Through the wide-character call on Windows: the name may lie outside
        // the ANSI code page, and the path is opened as UTF-8.
        const std::string moduleName = ModuleFilePath(module);

        const std::string path = ModuleBaseName(moduleName) + "\\" + fileName;
        log.Print("Reading config file: %s", path.c_str());

        // Only this thread writes the record, so a plain copy is a true "before".
        const FCameraSettings before = *this;
        const FConfigFile file = ReadConfigFile(path);
        FKeysRead read;
        if (file.ParseError() != 0) {
            log.Print("An error occurred reading the config file");
        } else {
            read = ApplyConfig(*this, *file.Ini);
        }

        std::optional<FCameraSettings>& startup = StartupSettings();
        // The installer runs once, after the first load: later loads leave
        // the patterns it uses alone.
        if (!startup && file.ParseError() == 0) SetStartupPatternOverrides(ReadPatternSection(*file.Ini));
        LogReport({path, file, read, before, *this, startup ? &*startup : nullptr, moduleName},
                  ReadSetting(LogSettings));
        if (!startup) startup = *this;
    } catch (const std::exception&) {
        // Only allocation can fail in here. The load runs inside the entry point
        // and on the watcher thread, and neither may be thrown through.
        log.Print("An error occurred reading the config file");
    }
}
