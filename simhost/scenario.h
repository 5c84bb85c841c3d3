// Scenario files: one HostFrameInput per frame, read from CSV.
#pragma once

#include <string>
#include <vector>

#include "simhost/host_functions.h"

struct HostScenario {
    std::vector<HostFrameInput> Frames;
};

// One scenario column as a person reads it: the help text and the docs page
// are printed from this list, and the reader accepts exactly these names.
struct HostScenarioColumnDoc {
    std::string Name;
    std::string Unit;
    std::string Default;  // as the reader's defaults print
    std::string Meaning;
};
std::vector<HostScenarioColumnDoc> ScenarioColumnDocs();

// Parses CSV text (a UTF-8 byte-order mark at its start is skipped). On
// failure returns false with a message naming the file, the line and the
// column, and the form that was expected. A file without a frame fails.
bool ParseScenario(const std::string& text, const std::string& fileName, HostScenario& scenario, std::string& error);

// Reads and parses a file; a file that cannot be read is an error too.
bool LoadScenario(const std::string& path, HostScenario& scenario, std::string& error);
