// The trace: one CSV line per frame, flushed as each frame ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "simhost/host_functions.h"

// One trace column as a person reads it; the header line, the help text and
// the docs page all come from this list, in this order.
struct HostTraceColumnDoc {
    const char* Name;
    const char* Meaning;
};
const std::vector<HostTraceColumnDoc>& TraceColumnDocs();

// The header line (with its newline).
std::string TraceHeader();

// Everything one trace line says about a frame.
struct HostTraceFrame {
    unsigned long long Frame = 0;
    double Time = 0.0;                   // scenario time of the frame, seconds
    unsigned long long ConfigLoads = 0;  // plug-in config loads seen before the frame
    const HostFrameInput* Input = nullptr;
    HostFrameResult Result{};
};

// Formats one frame's line (with its newline).
std::string FormatTraceLine(const HostTraceFrame& frame);

struct HostTrace {
    std::FILE* File = nullptr;
};

// Opens path for writing (a pipe may be named) and writes the header.
bool OpenTrace(HostTrace& trace, const std::string& path, std::string& error);
bool WriteTraceLine(HostTrace& trace, const HostTraceFrame& frame);
void CloseTrace(HostTrace& trace);
