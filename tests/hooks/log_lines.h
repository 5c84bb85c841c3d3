// Reads back what the plug-in logged, without the time-stamp prefixes, and
// writes pointers the way the log prints them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

inline std::vector<std::string> ReadLogLines(const std::string& path) { return LogMessages(ReadFile(path)); }

inline std::string PointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}
