// Preloaded into the host (LD_PRELOAD) to time the plug-in's start-up from the
// outside: the clock starts when the host calls dlopen and stops when the
// entries of all of the host's camera functions differ from their bytes before
// the load, that is when the hook engine has applied every queued hook. A
// thread watches the entries without pause, so the figure is exact to well
// under a microsecond. The result line goes to the file that
// CAMRIG_STARTUP_OUT names:
//   load_to_hooked_us=<us> dlopen_us=<us> hooked=<count>/<watched> searches_us=<us> read_us=<us>
// searches_us and read_us are yardsticks: once the hooks are in, the watch
// runs the scanner's one pass for all eight rows alone over the same image
// (its segments in address order up to the one where the last row is found,
// on slice workers kept for the round), and reads the same segments with the
// fastest of the bench's read kernels at the same thread count, each three
// times, and gives the fastest. The host's exit waits for it.
//
// By then the plug-in's own search has touched every page of the image, so
// none of these rounds pays for mapping them in, as the plug-in's search
// does. With CAMRIG_STARTUP_COLD set the watch measures that instead, in a
// process of its own: before the host's main runs it times one read (or,
// with CAMRIG_STARTUP_COLD=search, one search round) over the image as the
// loader left it, then the fastest warm ones, writes
//   cold_read_us=<us> warm_read_us=<us> warm_searches_us=<us>
// (cold_searches_us=<us> for a search round) and ends the process; no
// plug-in is loaded.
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
#include <vector>

#include "bench/baseline_search.h"
#include "bench/elf_sections.h"
#include "hooks/byte_pattern.h"
#include "hooks/hook_table.h"
#include "hooks/multi_search.h"
#include "hooks/region_search.h"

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

std::atomic<bool> WatchDone{true};
volatile std::size_t benchmark_sink = 0;

int MainBase(dl_phdr_info* info, std::size_t, void* out) {
    *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
    return 1;  // the main executable comes first
}

struct FSegment {
    const std::uint8_t* Begin;
    std::size_t Size;
};

// The main executable's readable loaded segments, in address order.
int MainSegments(dl_phdr_info* info, std::size_t, void* out) {
    auto& segments = *static_cast<std::vector<FSegment>*>(out);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_R) != 0)
            segments.push_back({reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz});
    }
    return 1;
}

// The segments of the main executable the scanner reads on its way to the
// host's functions: those in address order up to the one holding them.
bool SearchedSegments(std::vector<FSegment>& segments) {
    dl_iterate_phdr(MainSegments, &segments);
    const auto code = reinterpret_cast<const std::uint8_t*>(const_cast<const std::uint8_t*>(Entries[0]));
    std::size_t last = 0;
    while (last < segments.size() && !(code >= segments[last].Begin && code < segments[last].Begin + segments[last].Size))
        ++last;
    if (last == segments.size()) return false;
    segments.resize(last + 1);
    return true;
}

// One round of the one-pass search over the segments, as the scanner runs
// it: each segment searched for the rows not yet found below it, up to the
// one where the last is found; on slice workers kept for the round. In
// microseconds.
double SearchRoundUs(const std::vector<FSegment>& segments, const std::vector<BytePattern>& patterns) {
    const auto start = Clock::now();
    const FRegionSearchWorkers workers;
    std::vector<BytePattern> pending = patterns;
    std::size_t matches = 0;
    for (const FSegment& segment : segments) {
        if (pending.empty()) break;
        const FRowMatches found = SearchRegionMulti(CompileMultiSearch(pending), segment.Begin, segment.Size);
        std::vector<BytePattern> still;
        for (std::size_t r = 0; r < pending.size(); ++r) {
            matches += found[r].size();
            if (found[r].empty()) still.push_back(pending[r]);
        }
        pending = std::move(still);
    }
    benchmark_sink = matches;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One read of the segments by the given kernel (or, with none, the fastest of
// them), each segment on the threads the search would give it, in microseconds.
double ReadRoundUs(const std::vector<FSegment>& segments, ReadKernelFn kernel) {
    double seconds = 0;
    for (const FSegment& segment : segments) {
        const std::size_t threads = segment.Size >= RegionSearchSliceThreshold ? RegionSearchSlices : 1;
        seconds += kernel != nullptr ? TimedRead(kernel, segment.Begin, segment.Size, threads)
                                     : BestReadSeconds(segment.Begin, segment.Size, threads);
    }
    return seconds * 1e6;
}

std::vector<BytePattern> HostPatterns() {
    std::vector<BytePattern> patterns;
    for (const FHookPattern& row : HookPatterns) patterns.push_back(ParsePattern(row.Text));
    return patterns;
}

template <class Round>
double Fastest(int rounds, Round round) {
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        const double us = round();
        if (best < 0 || us < best) best = us;
    }
    return best;
}

// The fastest search and read rounds; -1 when the host's functions are not found.
void FastestRoundsUs(int rounds, double& searchUs, double& readUs) {
    searchUs = readUs = -1;
    std::vector<FSegment> segments;
    if (!SearchedSegments(segments)) return;
    const std::vector<BytePattern> patterns = HostPatterns();
    searchUs = Fastest(rounds, [&] { return SearchRoundUs(segments, patterns); });
    readUs = Fastest(rounds, [&] { return ReadRoundUs(segments, nullptr); });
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
    char line[200];
    const double dlopenUs = std::chrono::duration<double, std::micro>(LoadReturn - LoadCall).count();
    if (all) {
        double searchUs = 0, readUs = 0;
        FastestRoundsUs(3, searchUs, readUs);
        std::snprintf(line, sizeof line,
                      "load_to_hooked_us=%.1f dlopen_us=%.1f hooked=%zu/%zu searches_us=%.1f read_us=%.1f\n",
                      std::chrono::duration<double, std::micro>(hooked - LoadCall).count(), dlopenUs, changed, Found,
                      searchUs, readUs);
    } else {
        std::snprintf(line, sizeof line, "load_to_hooked_us=timeout dlopen_us=%.1f hooked=%zu/%zu\n", dlopenUs,
                      changed, Found);
    }
    Report(line);
    WatchDone.store(true, std::memory_order_release);
}

// The host's exit waits (up to ten seconds) for the watch to write its line.
__attribute__((destructor)) void AwaitWatch() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!WatchDone.load(std::memory_order_acquire) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    const char* cold = std::getenv("CAMRIG_STARTUP_COLD");
    if (Armed && cold != nullptr) {
        std::vector<FSegment> segments;
        char line[200] = "cold_read_us=none\n";
        if (SearchedSegments(segments)) {
            const std::vector<BytePattern> patterns = HostPatterns();
            const bool search = std::strcmp(cold, "search") == 0;
            // The first touch of the image, by the kernel that prefetches
            // (the fastest out of memory on the machines measured).
            const double first = search ? SearchRoundUs(segments, patterns) : ReadRoundUs(segments, ReadKernels[3].Read);
            double searchUs = 0, readUs = 0;
            FastestRoundsUs(3, searchUs, readUs);
            std::snprintf(line, sizeof line, "%s=%.1f warm_read_us=%.1f warm_searches_us=%.1f\n",
                          search ? "cold_searches_us" : "cold_read_us", first, readUs, searchUs);
        }
        Report(line);
        _exit(0);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using DlopenFn = void* (*)(const char*, int);
    static const auto real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (file == nullptr || !Armed.exchange(false)) return real(file, mode);
    WatchDone.store(false);
    std::thread(Watch).detach();
    LoadCall = Clock::now();
    void* handle = real(file, mode);
    LoadReturn = Clock::now();
    LoadReturned.store(true, std::memory_order_release);
    return handle;
}
