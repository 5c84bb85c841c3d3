#include "simhost/interrupt.h"

#include <csignal>

std::atomic<bool> g_HostStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

// A second request finds the default action again: a host that does not get
// to its next frame can still be stopped.
extern "C" void OnStopRequest(int signal) {
    g_HostStopRequested.store(true, std::memory_order_relaxed);
    std::signal(signal, SIG_DFL);
}

}  // namespace

void CatchStopRequests() {
    std::signal(SIGINT, OnStopRequest);
    std::signal(SIGTERM, OnStopRequest);
}
