/*
 * Finds the running binary's module handle and base name, through Win32 calls or through dladdr
 * and /proc, and creates the config folder named after it.
 */
#include "tests/settings/config_scratch.h"

#include <stdexcept>

#if defined(_WIN32)

HMODULE OwnModule() { return GetModuleHandleA(nullptr); }

std::string OwnBaseName() {
    char name[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, name, sizeof name) == 0) throw std::runtime_error("GetModuleFileNameA failed");
    return std::filesystem::path(name).stem().string();
}

#else

#include <dlfcn.h>

HMODULE OwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) == 0) throw std::runtime_error("dladdr failed");
    return info.dli_fbase;
}

std::string OwnBaseName() {
    return std::filesystem::read_symlink("/proc/self/exe").stem().string();
}

#endif

// folder_ is initialised before this body runs; create_directory makes only the last path level.
ConfigScratch::ConfigScratch() { std::filesystem::create_directory(ConfigFolder()); }
