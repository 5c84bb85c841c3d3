/*
 * Loads a config's pattern overrides, or explains why the file as a whole is unusable.
 */
#include "tools/camrig-check/config_patterns.h"

#include <INIReader.h>

#include "platform/win32/native_path.h"
#include "settings/pattern_section.h"

bool ReadConfigPatterns(const std::string& path, std::vector<FPatternOverride>& patterns, std::string& error) {
    const INIReader ini(NativePath(path));
    // INIReader gives a negative value when opening fails and the first bad line's number
    // otherwise; patterns stays untouched either way.
    if (ini.ParseError() < 0) {
        error = "cannot open it";
        return false;
    }
    if (ini.ParseError() > 0) {
        error = "line " + std::to_string(ini.ParseError()) + " is not valid INI: the plug-in ignores the whole file";
        return false;
    }
    patterns = ReadPatternSection(ini);
    return true;
}
