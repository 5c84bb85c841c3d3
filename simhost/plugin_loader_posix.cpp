/*
 * Loads a shared library with dlopen and passes on the loader's reason when that fails.
 */
#include <dlfcn.h>

#include "simhost/plugin_loader.h"

bool LoadPlugin(const std::string& path, std::string& error) {
    const std::string byPath = path.find('/') == std::string::npos ? "./" + path : path;
    if (dlopen(byPath.c_str(), RTLD_NOW | RTLD_LOCAL)) return true;
    // Reading dlerror clears it, so the text is fetched once and kept.
    const char* why = dlerror();
    error = why ? why : "unknown error";
    return false;
}
