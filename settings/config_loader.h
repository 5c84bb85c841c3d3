// Helpers of the config loader that others use too. FCameraSettings::Load itself
// is declared with the record in rig/camera_settings.h.
#pragma once

#include <bitset>
#include <mutex>
#include <cstddef>
#include <string>
#include <vector>

#include "rig/camera_settings.h"
#include "rig/vector_types.h"

class INIReader;

// The module file name without its folder (only '\' separates) and extension.
std::string ModuleBaseName(std::string path);

// True, and out filled, when text holds exactly three numbers.
bool ParseVector3(const std::string& text, FVector3& out);

// The numbers ParseVector3 finds in text, as read before narrowing.
std::vector<double> VectorNumbers(const std::string& text);

// A float key's value text as the loader reads it: strtod's leading number,
// kept only when it is a finite float.
struct FFloatReading {
    bool Read = false;
    float Value = 0.0f;
    double Number = 0.0;       // strtod's result, before narrowing
    std::size_t Consumed = 0;  // characters strtod took; 0: no leading number
};
FFloatReading ReadFloatText(const std::string& text);

// Held by every load. Whoever reads the preset list takes it too, and may
// load while holding it (it is recursive).
std::recursive_mutex& LoadLock();

// Bit i is set when the i-th key of SettingKeys() was read from the file.
using FKeysRead = std::bitset<32>;

// Applies a file that parsed without error onto settings, key by key in table
// order; a key that is absent or cannot be read leaves its field alone.
FKeysRead ApplyConfig(FCameraSettings& settings, const INIReader& ini);
