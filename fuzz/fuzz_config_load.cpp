// Any bytes as config.ini, loaded into the settings the way the plug-in does.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "rig/camera_settings.h"
#include "log/log.h"

namespace {

HMODULE Module = nullptr;
std::string ConfigPath;
std::string Root;

void RemoveRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader looks for "<module base name>\config.ini" under the current
    // directory; the module is this binary, so that folder is named after it.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&LLVMFuzzerInitialize), &info);
    Module = info.dli_fbase;

    Root = (std::filesystem::temp_directory_path() / "camrig-fuzz-XXXXXX").string();
    if (mkdtemp(Root.data()) == nullptr || chdir(Root.c_str()) != 0) std::abort();
    std::atexit(RemoveRoot);
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").stem();
    std::filesystem::create_directory(folder);
    ConfigPath = (folder / "config.ini").string();
    LogFilePath = "/dev/null";  // one line per load; nothing worth keeping
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ConfigPath.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    Settings.Load(Module);
    return 0;
}
