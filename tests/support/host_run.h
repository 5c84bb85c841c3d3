// Running the real simhost, with or without the real plug-in, as a child
// process in a scratch folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

struct FHostOptions {
    std::vector<std::string> Args;
    std::string Program;                // simhost unless set
    std::vector<std::string> ExtraEnv;  // "NAME=value", added to this process's environment
};

FHostOptions WithArgs(std::vector<std::string> args);

struct FHostExit {
    int Code = -1;  // -1 when it did not exit normally
    int Signal = 0;
    std::string Stderr;
};

// Starts the host with the folder as its working directory and its stderr
// going to a file there; FinishHost waits for it and reads that file back.
pid_t StartHost(const ScratchFolder& folder, const FHostOptions& options);
FHostExit FinishHost(const ScratchFolder& folder, pid_t pid);
FHostExit RunHost(const ScratchFolder& folder, const FHostOptions& options);

// Arguments for the plug-in, scenario s.csv and trace t.csv.
std::vector<std::string> PluginArgs(const std::vector<std::string>& more = {});

// Writes camrig/config.ini inside the folder.
void WriteConfig(const ScratchFolder& folder, const std::string& ini);

const char* SimhostPath();
const char* SimhostLargePath();
const char* PluginPath();
