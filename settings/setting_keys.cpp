/*
 * Ties each section and key name to the settings field it fills, and answers lookups over that
 * table while ignoring ASCII letter case. The lookups are plain scans that hand out pointers into
 * static storage, so callers own nothing and may keep the results.
 */
#include "settings/setting_keys.h"

#include <iterator>

namespace {

// A row's position is its identity in the settings report, which uses the same index for a load's
// Read results.
constexpr FSettingKey kKeys[] = {
    {"common", "track-config-changes", &FCameraSettings::TrackConfigChanges},
    {"common", "log-settings", &FCameraSettings::LogSettings},
    {"common", "offset", &FCameraSettings::Offset},
    {"common", "offset-lockon", &FCameraSettings::OffsetLockon},
    {"common", "interpolation-speed", &FCameraSettings::InterpolationSpeed},
    {"common", "tracking-speed-multiplier", &FCameraSettings::TrackingSpeedMultiplier},
    {"common", "tracking-speed-multiplier-lockon", &FCameraSettings::TrackingSpeedMultiplierLockon},
    {"lock-on", "near-target-offset-adjust", &FCameraSettings::NearTargetOffsetAdjust},
    {"lock-on", "dynamic-y-offset", &FCameraSettings::DynamicYOffset},
    {"animation", "zoom-offset-multiplier", &FCameraSettings::ZoomOffsetMultiplier},
    {"collision", "retract-speed", &FCameraSettings::RetractSpeed},
    {"collision", "springback-speed", &FCameraSettings::SpringbackSpeed},
    {"common", "mirror", &FCameraSettings::Mirror, true},
    {"common", "enabled", &FCameraSettings::Enabled, true},
    {"controls", "transition-time", &FCameraSettings::TransitionTime, true},
    {"controls", "toggle-key", &FCameraSettings::ToggleKey, true},
    {"controls", "swap-shoulder-key", &FCameraSettings::SwapShoulderKey, true},
    {"controls", "record-key", &FCameraSettings::RecordKey, true},
    {"controls", "next-preset-key", &FCameraSettings::NextPresetKey, true},
    {"controls", "presets", &FCameraSettings::Presets, true},
    {"recorder", "seconds", &FCameraSettings::RecorderSeconds, true},
    {"common", "pattern-retry-seconds", &FCameraSettings::PatternRetrySeconds, true},
};

// Has to cover the sections used in kKeys: one left out would be reported as unknown although its
// keys still match.
constexpr const char* kSections[] = {"common", "lock-on", "animation", "collision", "controls", "recorder"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const FSettingKey> SettingKeys() { return kKeys; }

// The loop ends with the shorter name, so the last comparison is true only if both ended: "second"
// against "seconds" compares '\0' with 's'.
bool SameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (Lower(*a) != Lower(*b)) return false;
    }
    return *a == *b;
}

// Looks at the name alone, so a key written under the wrong section is still found and its right
// section can be named.
const FSettingKey* FindSettingKey(const char* name) {
    for (const FSettingKey& key : kKeys) {
        if (SameName(key.Name, name)) return &key;
    }
    return nullptr;
}

bool IsSettingsSection(const char* section) {
    for (const char* known : kSections) {
        if (SameName(known, section)) return true;
    }
    return false;
}

// Matches section and name together; the table is static, so the returned pointer outlives the
// call.
const FSettingRange* DocumentedRange(const FSettingKey& key) {
    static constexpr struct {
        const char* Section;
        const char* Name;
        FSettingRange Range;
    } kRanges[] = {
        // 0: none of the offset taken out, 1: all of it.
        {"lock-on", "near-target-offset-adjust", {0.0f, 1.0f}},
    };
    for (const auto& entry : kRanges) {
        if (SameName(entry.Section, key.Section) && SameName(entry.Name, key.Name)) return &entry.Range;
    }
    return nullptr;
}
