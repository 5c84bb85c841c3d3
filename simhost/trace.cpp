#include "simhost/trace.h"

#include <cerrno>
#include <cstring>

const char* const kTraceHeader =
    "frame,live,out_x,out_y,out_z,out_w,tgt_x,tgt_y,tgt_z,late_x,late_y,late_z,track_x,track_y,track_z,"
    "coll_n,c0_x,c0_y,c0_z,c0_r,c1_x,c1_y,c1_z,c1_r\n";

namespace {

void Number(std::string& line, float value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, ",%.9g", static_cast<double>(value));
    line += buffer;
}

void Numbers(std::string& line, bool present, std::initializer_list<float> values) {
    for (float v : values) {
        if (present)
            Number(line, v);
        else
            line += ',';
    }
}

}  // namespace

std::string FormatTraceLine(unsigned long long frame, const HostFrameResult& r) {
    std::string line = std::to_string(frame);
    line += r.Position.W == 1.0f ? ",1" : ",0";
    Numbers(line, true, {r.Position.X, r.Position.Y, r.Position.Z, r.Position.W});
    Numbers(line, true, {r.Target.X, r.Target.Y, r.Target.Z});
    Numbers(line, r.HasLate != 0, {r.Late.X, r.Late.Y, r.Late.Z});
    Numbers(line, r.HasTrack != 0, {r.Track.X, r.Track.Y, r.Track.Z});
    line += ',' + std::to_string(r.CollisionsReached);
    for (int i = 0; i < 2; ++i)
        Numbers(line, r.CollisionsReached > static_cast<unsigned>(i),
                {r.Probe[i].X, r.Probe[i].Y, r.Probe[i].Z, r.ProbeRadius[i]});
    line += '\n';
    return line;
}

bool OpenTrace(HostTrace& trace, const std::string& path, std::string& error) {
    // Binary: "\n" line ends on every system, so traces compare byte for byte.
    trace.File = std::fopen(path.c_str(), "wb");
    if (!trace.File) {
        error = path + ": cannot write the trace: " + std::strerror(errno);
        return false;
    }
    if (std::fputs(kTraceHeader, trace.File) < 0 || std::fflush(trace.File) != 0) {
        error = path + ": cannot write the trace: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteTraceLine(HostTrace& trace, unsigned long long frame, const HostFrameResult& result) {
    if (!trace.File) return true;
    const std::string line = FormatTraceLine(frame, result);
    return std::fputs(line.c_str(), trace.File) >= 0 && std::fflush(trace.File) == 0;
}

void CloseTrace(HostTrace& trace) {
    if (trace.File) std::fclose(trace.File);
    trace.File = nullptr;
}
