// Preloaded into the host: before main (so before the plug-in is loaded and
// scans), makes two pages inside the host's own code unreadable, 1 MiB and
// 2 MiB into its first executable mapping (the large host's filler, which is
// never run). Windows has PAGE_NOACCESS and PAGE_GUARD; Linux has no guard
// pages, so the second one is stood in for by an execute-only page (with
// protection keys a PROT_EXEC mapping cannot be read): committed, part of the
// image, and faulting on a read, which is what makes a guard page dangerous
// to a scanner. Prints both pages and their /proc/self/maps lines to stderr.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string MapsLineOf(std::uintptr_t address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    std::string found;
    while (maps && std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx", &start, &end) == 2 && address >= start && address < end) {
            found = line;
            break;
        }
    }
    if (maps) std::fclose(maps);
    if (!found.empty() && found.back() == '\n') found.pop_back();
    return found;
}

__attribute__((constructor)) void GuardHostImage() {
    char exe[512] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[1024];
    unsigned long start = 0, end = 0;
    bool found = false;
    while (maps && std::fgets(line, sizeof line, maps)) {
        char perms[8] = {};
        char path[512] = {};
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %511s", &start, &end, perms, path) == 4 &&
            perms[2] == 'x' && std::strcmp(path, exe) == 0) {
            found = true;
            break;
        }
    }
    if (maps) std::fclose(maps);
    const std::uintptr_t noAccess = start + (1u << 20), execOnly = start + (2u << 20);
    if (!found || end < execOnly + 4096 || mprotect(reinterpret_cast<void*>(noAccess), 4096, PROT_NONE) != 0 ||
        mprotect(reinterpret_cast<void*>(execOnly), 4096, PROT_EXEC) != 0) {
        std::fprintf(stderr, "guard: failed\n");
        return;
    }
    std::fprintf(stderr, "guard: no-access %p %s\nguard: exec-only %p %s\n", reinterpret_cast<void*>(noAccess),
                 MapsLineOf(noAccess).c_str(), reinterpret_cast<void*>(execOnly), MapsLineOf(execOnly).c_str());
}

}  // namespace
