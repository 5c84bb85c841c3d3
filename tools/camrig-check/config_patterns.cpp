#include "tools/camrig-check/config_patterns.h"

#include <INIReader.h>

#include "hooks/hook_table.h"
#include "platform/win32/native_path.h"

bool ReadConfigPatterns(const std::string& path, std::map<std::string, std::string>& patterns, std::string& error) {
    const INIReader ini(NativePath(path));
    if (ini.ParseError() < 0) {
        error = "cannot open it";
        return false;
    }
    if (ini.ParseError() > 0) {
        error = "line " + std::to_string(ini.ParseError()) + " is not valid INI: the plug-in ignores the whole file";
        return false;
    }
    for (const FHookPattern& row : HookPatterns) {
        // A value nobody writes stands for "no key".
        const std::string none = "\x01";
        const std::string text = ini.Get("patterns", row.Name, none);
        if (text != none) patterns[row.Name] = text;
    }
    return true;
}
