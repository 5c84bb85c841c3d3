/*
 * Copies the first kEntryBytes of each watched host function and compares the copies to tell when,
 * and where, the code has been rewritten. A caller takes one snapshot before loading a plug-in,
 * passes it to the wait, and later compares it with a fresh snapshot to get the changed names. Row
 * f of a snapshot, kEntries[f] and kWatchedNames[f] must all mean the same function.
 */
#include "simhost/install_watch.h"

#include <chrono>
#include <thread>

#include "simhost/host_functions.h"

const char* const kWatchedNames[kWatchedFunctions] = {
    "CameraTick", "TargetPosition", "LockonState", "PivotInterp",
    "CameraAnim", "CameraZoom",     "Collision",   "Palanquin",
};

namespace {

// CameraTick has to stay at index 0, because the wait tests row 0 alone to decide that
// installation has begun.
const void* const kEntries[kWatchedFunctions] = {
    reinterpret_cast<const void*>(&HostCameraTick), reinterpret_cast<const void*>(&HostTargetPosition),
    reinterpret_cast<const void*>(&HostLockonState), reinterpret_cast<const void*>(&HostPivotInterp),
    reinterpret_cast<const void*>(&HostCameraAnim),  reinterpret_cast<const void*>(&HostCameraZoom),
    reinterpret_cast<const void*>(&HostCollision),   reinterpret_cast<const void*>(&HostPalanquin),
};

}  // namespace

// The plug-in's engine rewrites these bytes from its own thread; reading them
// as plain bytes is what a host would see, so keep the race detector out.
CAMRIG_NO_SANITIZE_THREAD HostEntrySnapshot TakeEntrySnapshot() {
    HostEntrySnapshot s{};
    for (std::size_t f = 0; f < kWatchedFunctions; ++f) {
        // Volatile forces a real load for each byte, so repeated snapshots see what another thread
        // has written since.
        const volatile std::uint8_t* p = static_cast<const volatile std::uint8_t*>(kEntries[f]);
        for (std::size_t i = 0; i < kEntryBytes; ++i) s.Bytes[f][i] = p[i];
    }
    return s;
}

bool WaitForInstallation(const HostEntrySnapshot& before, int settleMs, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Starting the quiet period here means that entries changed before this call must still hold
    // still for settleMs.
    auto lastChange = start;
    HostEntrySnapshot last = TakeEntrySnapshot();
    while (true) {
        const auto now = Clock::now();
        const bool tickDetoured = last.Bytes[0] != before.Bytes[0];
        // Tested before the timeout, so a settled state wins when both are due. With settleMs 100
        // and the last change seen at 240 ms, this returns true on the first pass at or after 340
        // ms.
        if (tickDetoured && now - lastChange >= std::chrono::milliseconds(settleMs)) return true;
        if (now - start >= std::chrono::milliseconds(timeoutMs)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const HostEntrySnapshot current = TakeEntrySnapshot();
        if (current.Bytes != last.Bytes) {
            last = current;
            lastChange = Clock::now();
        }
    }
}

std::string DetouredFunctions(const HostEntrySnapshot& before, const HostEntrySnapshot& now) {
    std::string names;
    for (std::size_t f = 0; f < kWatchedFunctions; ++f) {
        if (before.Bytes[f] == now.Bytes[f]) continue;
        if (!names.empty()) names += ' ';
        names += kWatchedNames[f];
    }
    return names.empty() ? "none" : names;
}
