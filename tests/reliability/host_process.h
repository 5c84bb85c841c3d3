// Running the real simhost (with the real plug-in) as a child process in a
// scratch folder, and reading back the trace and the log it left there.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct FScratch {
    FScratch();
    ~FScratch();
    FScratch(const FScratch&) = delete;
    FScratch& operator=(const FScratch&) = delete;
    std::string Path;
    std::string File(const std::string& name) const { return Path + "/" + name; }
};

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

struct FHostOptions {
    std::vector<std::string> Args;
    std::string Program;                 // simhost unless set
    std::vector<std::string> ExtraEnv;   // "NAME=value", added to this process's environment
};

FHostOptions WithArgs(std::vector<std::string> args);

// Starts the host in folder with stderr to folder/host.stderr.
pid_t SpawnHost(const FScratch& folder, const FHostOptions& options);

struct FHostExit {
    int Code = -1;  // -1 when it did not exit normally
    int Signal = 0;
    std::string Stderr;
};
FHostExit AwaitHost(const FScratch& folder, pid_t pid);
FHostExit PlayHost(const FScratch& folder, const FHostOptions& options);

// Arguments for the plug-in, scenario s.csv and trace t.csv.
std::vector<std::string> PluginArgs(const std::vector<std::string>& more = {});

const char* SimhostPath();
const char* SimhostLargePath();
const char* PluginPath();

using FTraceRow = std::map<std::string, std::string>;
std::vector<FTraceRow> ReadTrace(const std::string& text);
// The cell as a number; NaN for an empty or missing cell.
double Cell(const FTraceRow& row, const std::string& column);

// Log lines without their time stamps.
std::vector<std::string> LogLines(const std::string& text);
int CountLines(const std::vector<std::string>& lines, const std::string& line);
int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix);
