/*
 * Paces playback against one fixed start time, sleeping in short slices so that a stop flag set by
 * other code is noticed between them.
 */
#include "simhost/frame_pacer.h"

#include <cmath>
#include <thread>

namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(50);

}  // namespace

double FrameSeconds(float dt) { return std::isfinite(dt) && dt > 0.0f ? static_cast<double>(dt) : 0.0; }

bool WaitUntilDue(const HostFramePacer& pacer, double scenarioTime, const std::atomic<bool>& stop) {
    const auto due = pacer.Start + std::chrono::duration_cast<HostFramePacer::Clock::duration>(
                                       std::chrono::duration<double>(scenarioTime));
    while (!stop.load(std::memory_order_relaxed)) {
        const auto now = HostFramePacer::Clock::now();
        if (now >= due) return true;
        // With 120 ms left this sleeps 50, 50, then about 20 ms.
        std::this_thread::sleep_until(due - now > kStopCheck ? now + kStopCheck : due);
    }
    return false;
}
