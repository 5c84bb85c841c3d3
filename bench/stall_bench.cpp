// How long the game stands still while the hooks go in. A "frame" thread (the
// process's main thread, as in a game; the newest one with --frame-newest; one
// started before the crowd, neither main nor newest, with --frame-worker, as a
// game's render or worker thread)
// runs one host frame every millisecond beside a crowd of threads shaped like
// a game's: a few spinning through host functions (never more than the cores
// minus two, or the scheduler alone makes the gaps), the rest asleep on
// condition variables and waking every 1-10 ms to call host functions. Each
// repetition creates the eight hooks with the real engine, queues them and
// times MH_ApplyQueued. The frame thread stamps the end of every frame; the
// figure is its longest gap across the apply minus its longest gap across an
// idle window of the same length, taken right after.
//
//   stall_bench [--frame-newest|--frame-worker] [REPEATS [THREADS...]]   defaults: 20 repeats, 8 64 256 threads
//
// One line per thread count, key=value, for scripts/bench.sh.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "simhost/host_functions.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

std::int64_t NowNs() {
    return std::chrono::duration_cast<nanoseconds>(Clock::now().time_since_epoch()).count();
}

// --- the eight detours: each passes its call on through the trampoline -------
void* g_original[8];

template <int Id, class R, class... A>
HOST_CALL R Forward(A... args) {
    using Fn = R(HOST_CALL*)(A...);
    return reinterpret_cast<Fn>(g_original[Id])(args...);
}

struct FTarget {
    void* Function;
    void* Detour;
};

template <class F>
void* Addr(F f) {
    return reinterpret_cast<void*>(f);
}

const FTarget kTargets[8] = {
    {Addr(HostCameraTick), Addr(Forward<0, void, HostCameraObject*, float, HostFrameResult*, const HostFrameInput*>)},
    {Addr(HostTargetPosition), Addr(Forward<1, HostVec4*, HostTargetSource*, HostVec4*>)},
    {Addr(HostLockonState), Addr(Forward<2, void*, HostLockonObject*, float, void*, void*>)},
    {Addr(HostPivotInterp),
     Addr(Forward<3, HostVec4*, void*, HostVec4*, const HostPivotState*, void*, void*, const HostVec4*>)},
    {Addr(HostCameraAnim),
     Addr(Forward<4, std::uint64_t, std::uint8_t*, std::uint32_t*, std::uint8_t*, std::uint32_t*, void*, void*,
                  void*>)},
    {Addr(HostCameraZoom), Addr(Forward<5, std::uint64_t, HostZoomView*, HostZoomRequest*>)},
    {Addr(HostCollision), Addr(Forward<6, bool, void*, std::uint32_t, void*, HostVec4*, float, void*, void*, float*>)},
    {Addr(HostPalanquin), Addr(Forward<7, void*, HostPalanquinObject*, void*>)},
};

// One host frame: the camera tick and, through it, the other seven functions.
void PlayFrame(HostCameraObject& camera, const HostFrameInput& input) {
    volatile float sink = HostRunFrame(camera, input).Position.X;
    (void)sink;
}

HostFrameInput BusyInput() {
    HostFrameInput input;
    input.Lockon = true;
    input.Target = true;
    input.TargetZ = 6.0f;
    input.Zoom = true;
    input.Palanquin = true;
    input.TrackX = 2.0f;  // the pivot function is reached too
    return input;
}

// --- the frame thread: its stamps live in a buffer sized up front -------------
struct FFrameLog {
    std::vector<std::int64_t> Stamp;
    std::atomic<std::size_t> Count{0};
};

void FrameThread(FFrameLog& log, const std::atomic<bool>& stop) {
    HostCameraObject camera{};
    const HostFrameInput input = BusyInput();
    auto next = Clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        PlayFrame(camera, input);
        const std::size_t n = log.Count.load(std::memory_order_relaxed);
        log.Stamp[n % log.Stamp.size()] = NowNs();
        log.Count.store(n + 1, std::memory_order_release);
        next += std::chrono::milliseconds(1);
        const auto now = Clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
}

// Longest distance between consecutive frame stamps among the frames that
// end inside [begin, end] or the first one after it.
double LongestGapMs(const FFrameLog& log, std::size_t from, std::size_t to, std::int64_t begin, std::int64_t end) {
    std::int64_t longest = 0;
    const std::size_t size = log.Stamp.size();
    for (std::size_t i = from + 1; i < to; ++i) {
        const std::int64_t a = log.Stamp[(i - 1) % size], b = log.Stamp[i % size];
        if (b < begin || a > end) continue;
        longest = std::max(longest, b - a);
    }
    return longest / 1e6;
}

// --- the crowd ----------------------------------------------------------------
struct FSleeper {
    std::mutex Mutex;
    std::condition_variable Wake;
};

struct FCrowd {
    std::atomic<bool> Stop{false};
    std::vector<std::unique_ptr<FSleeper>> Sleepers;
    std::vector<std::thread> Threads;

    void Start(int spinners, int sleepers) {
        for (int i = 0; i < spinners; ++i) {
            Threads.emplace_back([this] {
                HostCameraObject camera{};
                const HostFrameInput input = BusyInput();
                while (!Stop.load(std::memory_order_relaxed)) PlayFrame(camera, input);
            });
        }
        for (int i = 0; i < sleepers; ++i) {
            Sleepers.push_back(std::make_unique<FSleeper>());
            FSleeper* s = Sleepers.back().get();
            Threads.emplace_back([this, s, i] {
                std::minstd_rand random(1234u + static_cast<unsigned>(i));
                std::uniform_int_distribution<int> wait_us(1000, 10000);
                HostCameraObject camera{};
                const HostFrameInput input = BusyInput();
                std::unique_lock<std::mutex> lock(s->Mutex);
                while (!Stop.load(std::memory_order_relaxed)) {
                    s->Wake.wait_for(lock, std::chrono::microseconds(wait_us(random)),
                                     [this] { return Stop.load(std::memory_order_relaxed); });
                    if (Stop.load(std::memory_order_relaxed)) break;
                    PlayFrame(camera, input);
                    PlayFrame(camera, input);
                }
            });
        }
    }

    void Finish() {
        Stop = true;
        for (auto& s : Sleepers) {
            std::lock_guard<std::mutex> lock(s->Mutex);
            s->Wake.notify_all();
        }
        for (std::thread& t : Threads) t.join();
    }
};

// The medians of each thread count, for the per-thread figure.
struct FMedians {
    int Threads;
    double Extra, Apply;
};
std::vector<FMedians> g_medians;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

bool Check(MH_STATUS status, const char* what) {
    if (status == MH_OK) return true;
    std::fprintf(stderr, "stall_bench: %s: %s %s\n", what, MH_StatusToString(status),
                 status == MH_UNKNOWN ? camrig::mh::LastHoldFailureText() : "");
    return false;
}

// Creates and queues the eight hooks and times the apply; true on success.
bool OneApply(std::int64_t& begin, std::int64_t& end) {
    if (!Check(MH_Initialize(), "MH_Initialize")) return false;
    for (const FTarget& t : kTargets) {
        const int id = static_cast<int>(&t - kTargets);
        if (!Check(MH_CreateHook(t.Function, t.Detour, &g_original[id]), "MH_CreateHook")) return false;
        if (!Check(MH_QueueEnableHook(t.Function), "MH_QueueEnableHook")) return false;
    }
    // From the second repetition on, the first MH_CreateHook holds the
    // threads to take back the slots the last one retired (a plug-in starting
    // up has none): its wake is let settle, so that only the apply is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    begin = NowNs();
    const MH_STATUS applied = MH_ApplyQueued();
    end = NowNs();
    return Check(applied, "MH_ApplyQueued");
}

struct FFigures {
    std::vector<double> Extra, Apply, BusyGap, IdleGap;
};

// The repetitions: each apply timed, then an idle window as long.
bool Applies(const FFrameLog& log, int repeats, FFigures& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every thread in its stride
    for (int r = 0; r < repeats; ++r) {
        const std::size_t from = log.Count.load(std::memory_order_acquire);
        std::int64_t begin = 0, end = 0;
        if (!OneApply(begin, end)) return false;
        // Idle window of the same length, once the apply's wake is over.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        const std::int64_t idle_begin = NowNs();
        const std::int64_t idle_end = idle_begin + (end - begin);
        std::this_thread::sleep_for(nanoseconds(end - begin) + std::chrono::milliseconds(5));
        const std::size_t to = log.Count.load(std::memory_order_acquire);
        if (!Check(MH_Uninitialize(), "MH_Uninitialize")) return false;
        const double gap_busy = LongestGapMs(log, from, to, begin, end);
        const double gap_idle = LongestGapMs(log, from, to, idle_begin, idle_end);
        out.BusyGap.push_back(gap_busy);
        out.IdleGap.push_back(gap_idle);
        out.Extra.push_back(std::max(0.0, gap_busy - gap_idle));
        out.Apply.push_back((end - begin) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return true;
}

// Where the frames run: by default on the process's main thread, as in a
// game, with the applies on a thread of their own, as the plug-in's
// installer makes them; with --frame-newest on the newest thread, with the
// applies on the main thread; with --frame-worker on a thread started before
// the crowd (the hold favours neither it nor its place in the thread list),
// with the applies on the main thread.
enum class EFrameThread { Main, Newest, Worker };

int RunCount(int others, int repeats, EFrameThread shape) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int spinners = std::clamp(std::min(4, cores - 2), 0, others);

    FFrameLog log;
    log.Stamp.assign(1 << 20, 0);
    std::atomic<bool> stop_frame{false};
    FCrowd crowd;
    std::thread worker;
    if (shape == EFrameThread::Worker) worker = std::thread([&] { FrameThread(log, stop_frame); });
    crowd.Start(spinners, others - spinners);
    FFigures f;
    bool ok = true;
    auto applies = [&] {
        ok = Applies(log, repeats, f);
        stop_frame = true;
    };
    if (shape == EFrameThread::Main) {
        std::thread installer(applies);
        FrameThread(log, stop_frame);
        installer.join();
    } else if (shape == EFrameThread::Worker) {
        applies();
        worker.join();
    } else {
        std::thread frame([&] { FrameThread(log, stop_frame); });
        applies();
        frame.join();
    }
    crowd.Finish();
    if (!ok) return 1;
    std::printf("threads=%d spinners=%d repeats=%d frame=%s extra_ms_median=%.3f extra_ms_max=%.3f "
                "apply_ms_median=%.3f apply_ms_max=%.3f gap_ms_median=%.3f idle_gap_ms_median=%.3f\n",
                others, spinners, repeats,
                shape == EFrameThread::Main ? "main" : shape == EFrameThread::Newest ? "newest" : "worker", Median(f.Extra),
                *std::max_element(f.Extra.begin(), f.Extra.end()), Median(f.Apply),
                *std::max_element(f.Apply.begin(), f.Apply.end()), Median(f.BusyGap), Median(f.IdleGap));
    std::fflush(stdout);
    g_medians.push_back({others, Median(f.Extra), Median(f.Apply)});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    EFrameThread shape = EFrameThread::Main;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--frame-newest") == 0) {
        shape = EFrameThread::Newest;
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "--frame-worker") == 0) {
        shape = EFrameThread::Worker;
        first = 2;
    }
    const int repeats = argc > first ? std::atoi(argv[first]) : 20;
    std::vector<int> counts;
    for (int i = first + 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {8, 64, 256};
    if (repeats < 1 || std::any_of(counts.begin(), counts.end(), [](int n) { return n < 0 || n > 4096; })) {
        std::fprintf(stderr,
                     "usage: stall_bench [--frame-newest|--frame-worker] [REPEATS [THREADS...]]  (REPEATS >= 1, 0 <= THREADS <= 4096)\n");
        return 2;
    }
    for (int n : counts) {
        if (RunCount(n, repeats, shape) != 0) return 1;
    }
#if defined(_WIN32)
    // Under Wine every suspension, context read and resume is a round trip
    // to wineserver: what one more held thread costs a change, from the
    // fewest threads measured to the most.
    if (g_medians.size() >= 2 && g_medians.back().Threads > g_medians.front().Threads) {
        const double more = g_medians.back().Threads - g_medians.front().Threads;
        std::printf("per_held_thread extra_ms=%.4f apply_ms=%.4f (threads %d to %d)\n",
                    (g_medians.back().Extra - g_medians.front().Extra) / more,
                    (g_medians.back().Apply - g_medians.front().Apply) / more, g_medians.front().Threads,
                    g_medians.back().Threads);
    }
#endif
    return 0;
}
