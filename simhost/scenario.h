// Scenario files: one HostFrameInput per frame, read from CSV.
#pragma once

#include <string>
#include <vector>

#include "simhost/host_functions.h"

struct HostScenario {
    std::vector<HostFrameInput> Frames;
};

// Parses CSV text. On failure returns false with a message naming the file,
// the line and the column.
bool ParseScenario(const std::string& text, const std::string& fileName, HostScenario& scenario, std::string& error);

// Reads and parses a file; a file that cannot be read is an error too.
bool LoadScenario(const std::string& path, HostScenario& scenario, std::string& error);
