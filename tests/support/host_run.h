// Running the real simhost, with or without the real plug-in, as a child
// process in a scratch folder. The same calls on every system; the process
// and pipe handling live in host_run_posix.cpp and host_run_windows.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

struct FHostOptions {
    std::vector<std::string> Args;
    std::string Program;                // simhost unless set
    std::vector<std::string> ExtraEnv;  // "NAME=value", added to this process's environment
};

FHostOptions WithArgs(std::vector<std::string> args);

// A started host: its process id (POSIX) or its process handle (Windows).
struct FHostProcess {
    std::intptr_t Native = -1;
};

struct FHostExit {
    int Code = -1;  // -1 when it did not exit normally
    int Signal = 0; // what ended it otherwise: the signal (POSIX), the exception code (Windows)
    bool TimedOut = false;  // still running at the limit, and ended then
    std::string Stderr;  // line ends as "\n" on every system
};

// Starts the host with the folder as its working directory and its stderr
// going to a file there; FinishHost waits for it, up to the limit if one is
// given (a host that hangs is then ended), and reads that file back.
FHostProcess StartHost(const ScratchFolder& folder, const FHostOptions& options);
FHostExit FinishHost(const ScratchFolder& folder, FHostProcess host,
                     std::chrono::milliseconds limit = std::chrono::milliseconds::max());
FHostExit RunHost(const ScratchFolder& folder, const FHostOptions& options);

// The user plus system CPU time a running host has used so far.
std::chrono::milliseconds HostCpuTime(FHostProcess host);

// A pipe the host can write its trace to (pass Name() to --trace), read line
// by line as the frames happen. A host writing into a full pipe waits, so
// the reader holds the game back between frames.
class TracePipe {
public:
    explicit TracePipe(const ScratchFolder& folder);
    ~TracePipe();
    TracePipe(const TracePipe&) = delete;
    TracePipe& operator=(const TracePipe&) = delete;

    const std::string& Name() const { return name_; }
    // The next line with its "\n"; false at the end (the host closed it).
    bool ReadLine(std::string& line);

private:
    bool Open();

    std::string name_;
    std::intptr_t server_ = -1;  // the pipe's own end until the host connects (Windows)
    std::FILE* reader_ = nullptr;
};

// Arguments for the plug-in, scenario s.csv and trace t.csv.
std::vector<std::string> PluginArgs(const std::vector<std::string>& more = {});

// Writes camrig/config.ini inside the folder.
void WriteConfig(const ScratchFolder& folder, const std::string& ini);

// Writes a program image into the folder under name (plus the system's
// executable suffix), ready to run; returns its path.
std::string WriteProgram(const ScratchFolder& folder, const std::string& name, const std::string& image);

// Paths in the form the system's own calls take.
const char* SimhostPath();
const char* SimhostLargePath();
const char* SimhostUpdatedPath();  // the game's next build: some built-in patterns miss
const char* PluginPath();
