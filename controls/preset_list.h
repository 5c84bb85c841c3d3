// [controls] presets: config files in the plug-in's folder that the
// next-preset key steps through. Only the loader threads touch it, one load at
// a time, so it is plain text of a fixed size (no allocation, nothing freed at
// exit while a worker might still read it).
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct FPresetList {
    static constexpr std::size_t kCapacity = 256;
    char Text[kCapacity] = {};  // the names, joined by ", "; empty: none

    bool operator==(const FPresetList& other) const { return std::strcmp(Text, other.Text) == 0; }
};

// Not an atomic field: the loader that writes it is the only one that reads it.
inline const FPresetList& ReadSetting(const FPresetList& field) { return field; }
inline void WriteSetting(FPresetList& field, const FPresetList& value) { field = value; }

// True for a name that can only mean a file right inside the plug-in's folder:
// not empty, no folder separator or drive colon, not "." or "..", no control
// character. Anything else would let the config reach files elsewhere.
bool IsPlainFileName(std::string_view name);

// The list of a presets value: names separated by commas, blanks around them
// trimmed; "none" alone is the empty list. Names that are not plain file names are put in refused.
std::vector<std::string> SplitPresetNames(std::string_view text, std::vector<std::string>* refused = nullptr);

// The list as the record keeps it; false when the names do not fit.
bool StorePresetNames(const std::vector<std::string>& names, FPresetList& list);
