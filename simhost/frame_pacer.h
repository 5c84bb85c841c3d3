// Playing frames at the pace of their time steps (--realtime).
#pragma once

#include <atomic>
#include <chrono>

// The scenario seconds a frame with time step dt takes: dt when it is a finite
// number above 0, else none.
double FrameSeconds(float dt);

// Frame deadlines are counted from the start, not from the last frame, so a
// late frame does not push the ones after it back (no drift).
struct HostFramePacer {
    using Clock = std::chrono::steady_clock;
    Clock::time_point Start = Clock::now();
};

// Waits until scenarioTime seconds have passed since the pacer's start.
// Returns early, false, once stop is set; the wait looks at stop at least
// every 50 ms.
bool WaitUntilDue(const HostFramePacer& pacer, double scenarioTime, const std::atomic<bool>& stop);
