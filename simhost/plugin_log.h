// Counting the plug-in's config loads from the outside, through its log.
#pragma once

#include <cstdint>
#include <string>

// The host knows nothing of the plug-in but its file: the plug-in names its
// log after its own base name, in the host's current folder, and writes a
// "Reading config file" line at each load. The log is the one thing a player
// sees too, so the trace counts what a player would count.
struct HostPluginLog {
    std::string Path;              // empty: no plug-in, nothing to count
    std::uintmax_t Size = 0;       // bytes already read
    std::string Partial;           // a line read before its end was written
    unsigned long long Loads = 0;  // "Reading config file" lines so far
};

// The log of the plug-in at pluginPath: its base name (no folder, no
// extension) with ".log", in the current folder.
std::string PluginLogPath(const std::string& pluginPath);

// Brings Loads up to date. Costs one size query while the log has not grown;
// a log that shrank was emptied by a new run and is counted afresh.
void PollPluginLog(HostPluginLog& log);
