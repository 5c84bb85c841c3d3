// The settings report: what a load of config.ini put into effect, where each
// value came from, and everything in the file that had no effect and why. The
// plug-in writes it to its log when log-settings is on, and otherwise only its
// findings; camrig-check prints it.
#pragma once

#include <string>
#include <vector>

#include "rig/camera_settings.h"
#include "settings/config_loader.h"

struct FConfigFile;

// Every line of the report begins with this, so it stands out in the log.
inline constexpr const char* kReportPrefix = "Settings: ";
// And every finding a load logs without the report.
inline constexpr const char* kFindingPrefix = "Config: ";

// One load, as the loader saw it.
struct FSettingsOutcome {
    std::string ShownPath;          // the path as the log names it
    const FConfigFile& File;        // the read and the parse the load used
    FKeysRead Read;                 // the keys it read
    const FCameraSettings& Before;  // the record before the load
    const FCameraSettings& After;   // and after it
    // The record after the process's first load; null for that load itself,
    // whose values are the ones that need a restart to change.
    const FCameraSettings* Startup = nullptr;
    // The plug-in's module file, to look beside it for a config.ini that is
    // missing where it belongs; empty: not looked for there.
    std::string ModulePath = {};
};

struct FSettingsReport {
    std::vector<std::string> Lines;
    // What a load logs whatever log-settings says, without a prefix: one line
    // per thing in the file that had no effect or not the one written, or the
    // one reason the file was not read. Empty for a clean file.
    std::vector<std::string> Findings;
    int Ignored = 0;        // things in the file that had no effect, or not the one written
    bool Rejected = false;  // the file could not be read or was rejected as a whole
};

FSettingsReport ReportSettings(const FSettingsOutcome& outcome);
