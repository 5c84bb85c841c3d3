#include "tools/camrig-check/row_features.h"

#include "hooks/hook_table.h"

std::vector<std::string> RowFeatures(const std::string& name) {
    std::vector<std::string> features;
    const std::size_t row = FindHookRow(name);
    if (row == HookRowCount) return features;
    for (const char* feature : HookRowFeatures[row].Features) {
        if (feature != nullptr) features.push_back(feature);
    }
    return features;
}
