// Running the real simhost, with or without the real plug-in, in a scratch
// working directory, and reading back what it left there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A fresh directory under the system's temp folder, removed afterwards.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path;
    std::string File(const std::string& name) const { return Path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// Writes camrig/config.ini inside dir.
void WriteConfig(const ScratchDir& dir, const std::string& ini);

struct HostRun {
    int ExitCode = -1;  // -1 when it did not exit normally
    std::string Stderr;
};

// Runs the host in dir with the given arguments; blocks until it ends.
HostRun RunHost(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& host = "");

// Starts the host in dir without waiting; returns its pid and the file its
// stderr goes to. FinishHost waits for it.
int StartHost(const ScratchDir& dir, const std::vector<std::string>& args);
HostRun FinishHost(const ScratchDir& dir, int pid);

const char* SimhostPath();
const char* PluginPath();

// One trace line: the cells by column name; an empty cell is absent.
struct TraceRow {
    std::map<std::string, std::string> Cells;
    bool Has(const std::string& column) const;
    double Num(const std::string& column) const;  // NaN when absent
};

std::vector<TraceRow> ParseTrace(const std::string& text);
std::vector<std::string> TraceHeader(const std::string& text);

// Log lines with their time-stamp prefix removed.
std::vector<std::string> LogMessages(const std::string& logText);
