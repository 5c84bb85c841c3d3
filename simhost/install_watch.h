// Watching the entries of the host's eight camera functions, to see when a
// plug-in has finished detouring them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr std::size_t kWatchedFunctions = 8;
constexpr std::size_t kEntryBytes = 16;

struct HostEntrySnapshot {
    std::array<std::array<std::uint8_t, kEntryBytes>, kWatchedFunctions> Bytes;
};

// The functions in the order of the plug-in's table: CameraTick first.
extern const char* const kWatchedNames[kWatchedFunctions];

HostEntrySnapshot TakeEntrySnapshot();

// Waits until CameraTick's entry differs from before and no entry has changed
// for settleMs, or until timeoutMs have passed. True when it settled.
bool WaitForInstallation(const HostEntrySnapshot& before, int settleMs, int timeoutMs);

// The names of the functions whose entries differ from before, blank-separated
// ("none" when none does).
std::string DetouredFunctions(const HostEntrySnapshot& before, const HostEntrySnapshot& now);
