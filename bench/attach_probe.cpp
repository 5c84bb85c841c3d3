// Loads a plug-in the way a loader does and prints how long its load took, in
// microseconds. The plug-in's own dependencies are loaded first, so the figure
// is the plug-in's mapping and relocation plus its entry point's attach work:
// a close upper bound of the attach alone.
//
// usage: attach_probe PLUGIN   (run it in the folder the plug-in should see)
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/elf_sections.h"

namespace {

std::vector<std::string> NeededLibraries(const std::string& path) {
    std::vector<std::string> needed;
    std::uint64_t dynOffset = 0, dynSize = 0, strOffset = 0, strSize = 0;
    if (!FindElfSection(path, ".dynamic", dynOffset, dynSize) || !FindElfSection(path, ".dynstr", strOffset, strSize))
        return needed;
    std::ifstream file(path, std::ios::binary);
    std::string strings(strSize, '\0');
    file.seekg(static_cast<std::streamoff>(strOffset));
    file.read(strings.data(), static_cast<std::streamsize>(strSize));
    std::vector<Elf64_Dyn> entries(dynSize / sizeof(Elf64_Dyn));
    file.seekg(static_cast<std::streamoff>(dynOffset));
    file.read(reinterpret_cast<char*>(entries.data()), static_cast<std::streamsize>(entries.size() * sizeof(Elf64_Dyn)));
    for (const Elf64_Dyn& entry : entries) {
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.size())
            needed.emplace_back(strings.c_str() + entry.d_un.d_val);
    }
    return needed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: attach_probe PLUGIN\n");
        return 2;
    }
    const std::string plugin = argv[1];
    for (const std::string& library : NeededLibraries(plugin)) {
        if (dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            std::fprintf(stderr, "attach_probe: %s\n", dlerror());
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto end = std::chrono::steady_clock::now();
    if (handle == nullptr) {
        std::fprintf(stderr, "attach_probe: %s\n", dlerror());
        return 2;
    }
    std::printf("%.1f\n", std::chrono::duration<double, std::micro>(end - start).count());
    std::fflush(stdout);
    // Leave without unloading: the plug-in's worker threads may still run.
    _exit(0);
}
