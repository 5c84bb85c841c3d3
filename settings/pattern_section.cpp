/*
 * Builds the list of pattern overrides by walking the hook table and asking the parsed config for
 * each row's name, so other names pass unreported here.
 */
#include "settings/pattern_section.h"

#include <INIReader.h>

#include "hooks/hook_table.h"

std::vector<FPatternOverride> ReadPatternSection(const INIReader& ini) {
    std::vector<FPatternOverride> overrides;
    for (std::size_t row = 0; row < HookRowCount; ++row) {
        if (!ini.HasValue(kPatternsSection, HookPatterns[row].Name)) continue;
        overrides.push_back(ReadPatternOverride(row, ini.Get(kPatternsSection, HookPatterns[row].Name, "")));
    }
    return overrides;
}
