#include "tests/settings/config_scratch.h"

#include <dlfcn.h>

#include <stdexcept>

HMODULE OwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) == 0) throw std::runtime_error("dladdr failed");
    return info.dli_fbase;
}

std::string OwnBaseName() {
    return std::filesystem::read_symlink("/proc/self/exe").stem().string();
}

ConfigScratch::ConfigScratch() { std::filesystem::create_directory(ConfigFolder()); }
