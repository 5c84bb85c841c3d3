// Runs the real camrig-check program in a scratch folder.
#pragma once

#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

struct FCheckRun {
    int Code = -1;  // -1 when it did not exit normally
    std::vector<std::string> Lines;  // stdout
    std::string Errors;              // stderr
};

// Runs the checker in folder with args, its output going to files there.
FCheckRun RunCheck(const ScratchFolder& folder, std::vector<std::string> args);

bool Has(const std::vector<std::string>& lines, const std::string& line);
