// The trace: one CSV line per frame, flushed as each frame ends.
#pragma once

#include <cstdio>
#include <string>

#include "simhost/host_functions.h"

extern const char* const kTraceHeader;

// Formats one frame's line (with its newline).
std::string FormatTraceLine(unsigned long long frame, const HostFrameResult& result);

struct HostTrace {
    std::FILE* File = nullptr;
};

// Opens path for writing (a pipe may be named) and writes the header.
bool OpenTrace(HostTrace& trace, const std::string& path, std::string& error);
bool WriteTraceLine(HostTrace& trace, unsigned long long frame, const HostFrameResult& result);
void CloseTrace(HostTrace& trace);
