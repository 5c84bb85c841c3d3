#include "tools/camrig-check/row_features.h"

#include "hooks/hook_table.h"

// The words live with the hook table, where the plug-in's log takes them too.
std::vector<std::string> RowFeatures(const std::string& name) {
    const std::size_t row = FindHookRow(name);
    std::vector<std::string> features;
    if (row == HookRowCount || name != HookPatterns[row].Name) return features;
    for (const char* feature : HookRowFeatures[row].Features) {
        if (feature != nullptr) features.emplace_back(feature);
    }
    return features;
}
