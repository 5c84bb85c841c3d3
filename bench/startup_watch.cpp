// Preloaded into the host (LD_PRELOAD) to time the plug-in's start-up from the
// outside: the clock starts when the host calls dlopen and stops when the
// entries of all of the host's camera functions differ from their bytes before
// the load, that is when the hook engine has applied every queued hook. A
// thread watches the entries without pause, so the figure is exact to well
// under a microsecond. The result line goes to the file that
// CAMRIG_STARTUP_OUT names:
//   load_to_hooked_us=<us> dlopen_us=<us> hooked=<count>/<watched>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/elf_sections.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* WatchedSymbols[] = {
    "HostCameraTick", "HostTargetPosition", "HostLockonState", "HostPivotInterp",
    "HostCameraAnim", "HostCameraZoom",     "HostCollision",   "HostPalanquin",
};
constexpr std::size_t Watched = sizeof WatchedSymbols / sizeof WatchedSymbols[0];
constexpr std::size_t EntryBytes = 16;

const volatile std::uint8_t* Entries[Watched];
std::uint8_t Before[Watched][EntryBytes];
std::size_t Found = 0;
std::atomic<bool> Armed{false};
Clock::time_point LoadCall, LoadReturn;
std::atomic<bool> LoadReturned{false};

int MainBase(dl_phdr_info* info, std::size_t, void* out) {
    *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
    return 1;  // the main executable comes first
}

bool Changed(std::size_t f) {
    for (std::size_t i = 0; i < EntryBytes; ++i)
        if (Entries[f][i] != Before[f][i]) return true;
    return false;
}

void Report(const char* line) {
    const char* path = std::getenv("CAMRIG_STARTUP_OUT");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, line, std::strlen(line));
    (void)written;
    close(fd);
}

void Watch() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool all = false;
    Clock::time_point hooked;
    while (Clock::now() < deadline) {
        std::size_t changed = 0;
        for (std::size_t f = 0; f < Found; ++f) changed += Changed(f) ? 1 : 0;
        if (changed == Found) {
            hooked = Clock::now();
            all = true;
            break;
        }
        __builtin_ia32_pause();
    }
    while (!LoadReturned.load(std::memory_order_acquire)) std::this_thread::yield();
    std::size_t changed = 0;
    for (std::size_t f = 0; f < Found; ++f) changed += Changed(f) ? 1 : 0;
    char line[160];
    const double dlopenUs = std::chrono::duration<double, std::micro>(LoadReturn - LoadCall).count();
    if (all) {
        std::snprintf(line, sizeof line, "load_to_hooked_us=%.1f dlopen_us=%.1f hooked=%zu/%zu\n",
                      std::chrono::duration<double, std::micro>(hooked - LoadCall).count(), dlopenUs, changed, Found);
    } else {
        std::snprintf(line, sizeof line, "load_to_hooked_us=timeout dlopen_us=%.1f hooked=%zu/%zu\n", dlopenUs,
                      changed, Found);
    }
    Report(line);
}

__attribute__((constructor)) void Prepare() {
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return;
    exe[length] = '\0';
    std::uintptr_t base = 0;
    dl_iterate_phdr(MainBase, &base);
    for (const char* name : WatchedSymbols) {
        std::uint64_t value = 0;
        if (!FindElfSymbol(exe, name, value)) continue;
        Entries[Found] = reinterpret_cast<const volatile std::uint8_t*>(base + value);
        for (std::size_t i = 0; i < EntryBytes; ++i) Before[Found][i] = Entries[Found][i];
        ++Found;
    }
    Armed = Found > 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using DlopenFn = void* (*)(const char*, int);
    static const auto real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (file == nullptr || !Armed.exchange(false)) return real(file, mode);
    std::thread(Watch).detach();
    LoadCall = Clock::now();
    void* handle = real(file, mode);
    LoadReturn = Clock::now();
    LoadReturned.store(true, std::memory_order_release);
    return handle;
}
