#include "tools/camrig-check/config_patterns.h"

#include "hooks/hook_table.h"
#include "settings/config_file.h"

bool ReadConfigPatterns(const std::string& path, std::map<std::string, std::string>& patterns, std::string& error) {
    // Read as the plug-in reads its config: a UTF-16 file as its text.
    const FConfigFile file = ReadConfigFile(path);
    if (!file.Ini) {
        error = file.OpenError != ERROR_SUCCESS ? "cannot open it" : file.Text.Problem + ": the plug-in does not read it";
        return false;
    }
    const INIReader& ini = *file.Ini;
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
