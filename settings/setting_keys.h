// The keys of config.ini, in the order a load reads them, each with the field
// of the settings record it fills. The loader and the settings report both walk
// this one table.
#pragma once

#include <span>
#include <variant>

#include "rig/camera_settings.h"

using FSettingField = std::variant<bool FCameraSettings::*, FVector3 FCameraSettings::*, float FCameraSettings::*,
                                   FKeyChord FCameraSettings::*, FPresetList FCameraSettings::*>;

struct FSettingKey {
    const char* Section;
    const char* Name;
    FSettingField Field;
    // Keys that came after the report's first form: listed only when the file
    // sets them or an earlier load did, so a config without them is reported
    // line for line as before.
    bool ListedWhenSet = false;
};

std::span<const FSettingKey> SettingKeys();

// The table entry for a key written in the file, in any letter case; null
// when no section has it.
const FSettingKey* FindSettingKey(const char* name);

// The sections that hold keys.
bool IsSettingsSection(const char* section);

// Equal ignoring ASCII letter case, as the parser's names are.
bool SameName(const char* a, const char* b);

// The range examples/config.ini documents for a float key; null for a key
// whose every value means something. A value outside it is still used.
struct FSettingRange {
    float Min;
    float Max;
};
const FSettingRange* DocumentedRange(const FSettingKey& key);
