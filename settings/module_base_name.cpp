#include "settings/config_loader.h"

std::string ModuleBaseName(std::string path) {
    // Only '\' separates: the system hands us Windows-form paths, and a '/' in
    // one is part of a name.
    if (const auto slash = path.rfind('\\'); slash != std::string::npos) {
        path.erase(0, slash + 1);
    }
    // Cut the extension only after the folder is gone, so a dotted folder
    // ("D:\my.mods\example.dll") keeps the file's own name.
    if (const auto dot = path.rfind('.'); dot != std::string::npos) {
        path.erase(dot);
    }
    return path;
}
