/*
 * Writes a frame's results as one CSV line, under a header built from the column list. OpenTrace
 * comes first and writes the header, WriteTraceLine then formats and flushes a line per call, and
 * CloseTrace ends the run. FormatTraceLine takes most cells from the frame's result, the flags
 * from its input, and works out the last three by comparing the camera's position with the one the
 * game alone would have given. The header and the lines agree only by position, so the column list
 * and FormatTraceLine have to change together.
 */
#include "simhost/trace.h"

#include <cerrno>
#include <cmath>
#include <cstring>

const std::vector<HostTraceColumnDoc>& TraceColumnDocs() {
    // New columns go at the end, so that readers by position keep working.
    static const std::vector<HostTraceColumnDoc> columns = {
        {"frame", "frame number, from 0 (counts on across --repeat rounds)"},
        {"live", "1 when Position.w read 1.0 after the tick: the plug-in wrote the camera"},
        {"out_x", "camera Position x after CameraTick returned"},
        {"out_y", "camera Position y (up) after CameraTick returned"},
        {"out_z", "camera Position z after CameraTick returned"},
        {"out_w", "camera Position w after CameraTick returned"},
        {"tgt_x", "x of the vector the tick got back from its first TargetPosition call"},
        {"tgt_y", "y of that vector"},
        {"tgt_z", "z of that vector"},
        {"late_x", "x of the vector from the late TargetPosition call; empty without one"},
        {"late_y", "y of that vector; empty without one"},
        {"late_z", "z of that vector; empty without one"},
        {"track_x", "tracking speed x that the host's PivotInterp body received"},
        {"track_y", "tracking speed y that the body received"},
        {"track_z", "tracking speed z that the body received"},
        {"coll_n", "number of Collision calls that reached the host's own body"},
        {"c0_x", "probe end x of the first Collision call that reached the body; empty without one"},
        {"c0_y", "probe end y of that call"},
        {"c0_z", "probe end z of that call"},
        {"c0_r", "probe radius of that call"},
        {"c1_x", "probe end x of the second Collision call that reached the body; empty without one"},
        {"c1_y", "probe end y of that call"},
        {"c1_z", "probe end z of that call"},
        {"c1_r", "probe radius of that call"},
        {"config_loads", "config loads the plug-in's log showed before the frame began (0 vanilla)"},
        {"time", "scenario time of the frame, seconds: its time step and all before it added up (a step not above 0 or not finite counts 0)"},
        {"pivot_x", "camera Pivot x after the tick: where the player is"},
        {"pivot_y", "camera Pivot y (up) after the tick"},
        {"pivot_z", "camera Pivot z after the tick"},
        {"yaw", "camera Yaw after the tick, radians"},
        {"target", "1 when the frame had a lock-on target (the scenario's target)"},
        {"lockon", "the frame's lockon flag as the scenario gave it"},
        {"zoom", "1 when the tick called CameraZoom"},
        {"anim", "the camera animation flag the tick set"},
        {"deathblow", "the finisher deathblow flag the tick set"},
        {"hit", "1 when the host's Collision reported a hit"},
        {"palanquin", "1 when the tick called Palanquin"},
        {"off_right", "camera Position minus the game's own camera of the frame (what the tick alone writes), along the camera's right axis (cos yaw, 0, -sin yaw)"},
        {"off_up", "that difference along the vertical axis"},
        {"off_fwd", "that difference along the camera's forward axis (sin yaw, 0, cos yaw), toward the player"},
    };
    return columns;
}

// Only the names go into the header; several meanings contain commas, which would split into extra
// cells.
std::string TraceHeader() {
    std::string header;
    for (const HostTraceColumnDoc& c : TraceColumnDocs()) {
        if (!header.empty()) header += ',';
        header += c.Name;
    }
    return header + '\n';
}

namespace {

// Writes its own leading comma, so the line must already hold its first cell. Nine significant
// digits are enough to read a float back exactly: 0.1f is written as 0.100000001.
void Number(std::string& line, double value) {
    // A NaN's sign means nothing and C runtimes print it differently ("-nan"
    // or "nan"): one spelling keeps traces equal across systems.
    if (std::isnan(value)) {
        line += ",nan";
        return;
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, ",%.9g", value);
    line += buffer;
}

// Values that are not present still write their commas: three absent ones give ",,,", which keeps
// the later columns in place.
void Numbers(std::string& line, bool present, std::initializer_list<float> values) {
    for (float v : values) {
        if (present)
            Number(line, static_cast<double>(v));
        else
            line += ',';
    }
}

void Flags(std::string& line, std::initializer_list<bool> flags) {
    for (bool f : flags) line += f ? ",1" : ",0";
}

// Where the game alone puts its camera in a frame: the tick's position, drawn
// toward the pivot when the third probe hits, with the same float arithmetic
// as the tick itself.
HostVec4 VanillaPosition(const HostFrameInput& in) {
    HostVec4 p{in.PosX, in.PosY, in.PosZ, 0.0f};
    // Fewer than three Collision calls leave the position alone even when Hit is set. With pivot x
    // 1, position x -3 and fraction 0.5 the result is 1 + (-3 - 1) * 0.5 = -1. Rearranging the
    // formula could change its rounding and show a tiny offset where there is none.
    if (in.Collisions >= 3 && in.Hit) {
        const float f = in.Fraction;
        p.X = in.PivotX + (p.X - in.PivotX) * f;
        p.Y = in.PivotY + (p.Y - in.PivotY) * f;
        p.Z = in.PivotZ + (p.Z - in.PivotZ) * f;
    }
    return p;
}

// The camera's offset from the game's own camera in the camera's terms:
// right, up, forward. Adding 0.0 turns a -0 into 0, so a vanilla run reads 0.
void CameraFrameOffset(std::string& line, const HostFrameInput& in, const HostFrameResult& r) {
    const HostVec4 v = VanillaPosition(in);
    const double dx = static_cast<double>(r.Position.X) - static_cast<double>(v.X);
    const double dy = static_cast<double>(r.Position.Y) - static_cast<double>(v.Y);
    const double dz = static_cast<double>(r.Position.Z) - static_cast<double>(v.Z);
    const double yaw = static_cast<double>(r.Angles.Y);
    // Projects the horizontal difference onto the camera's axes. At yaw 0, dx is right and dz is
    // forward; at a quarter turn, a dx of 2 comes out as 2 forward and, but for rounding, 0 right.
    Number(line, dx * std::cos(yaw) - dz * std::sin(yaw) + 0.0);
    Number(line, dy + 0.0);
    Number(line, dx * std::sin(yaw) + dz * std::cos(yaw) + 0.0);
}

}  // namespace

std::string FormatTraceLine(const HostTraceFrame& frame) {
    const HostFrameResult& r = frame.Result;
    static const HostFrameInput defaults{};
    // Without an input the flags and the game's own camera are worked out from the default frame.
    const HostFrameInput& in = frame.Input ? *frame.Input : defaults;
    std::string line = std::to_string(frame.Frame);
    // An exact comparison: any other value of W, NaN included, gives 0.
    line += r.Position.W == 1.0f ? ",1" : ",0";
    Numbers(line, true, {r.Position.X, r.Position.Y, r.Position.Z, r.Position.W});
    Numbers(line, true, {r.Target.X, r.Target.Y, r.Target.Z});
    Numbers(line, r.HasLate != 0, {r.Late.X, r.Late.Y, r.Late.Z});
    // The three cells stay empty when no tracking speed was recorded.
    Numbers(line, r.HasTrack != 0, {r.Track.X, r.Track.Y, r.Track.Z});
    line += ',' + std::to_string(r.CollisionsReached);
    // A probe is written only if that many calls reached the body: with one call c0 is filled and
    // c1 is four empty cells. Calls after the second show only in the count.
    for (int i = 0; i < 2; ++i)
        Numbers(line, r.CollisionsReached > static_cast<unsigned>(i),
                {r.Probe[i].X, r.Probe[i].Y, r.Probe[i].Z, r.ProbeRadius[i]});
    line += ',' + std::to_string(frame.ConfigLoads);
    Number(line, frame.Time);
    Numbers(line, true, {r.Pivot.X, r.Pivot.Y, r.Pivot.Z, r.Angles.Y});
    // The order must follow the columns from target to palanquin, as these cells carry no names.
    Flags(line, {in.Target, in.Lockon, in.Zoom, in.Anim, in.Deathblow, in.Hit, in.Palanquin});
    CameraFrameOffset(line, in, r);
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
    // Flushing now lets a reader on a pipe see the header before the first frame, and brings a
    // write error out here. File stays set on this failure, so CloseTrace is still needed.
    if (std::fputs(TraceHeader().c_str(), trace.File) < 0 || std::fflush(trace.File) != 0) {
        error = path + ": cannot write the trace: " + std::strerror(errno);
        return false;
    }
    return true;
}

// With no open trace this succeeds and does nothing, so it can be called whether or not a trace
// was asked for. The flush hands each line to the system, so finished frames are kept if the
// process dies later.
bool WriteTraceLine(HostTrace& trace, const HostTraceFrame& frame) {
    if (!trace.File) return true;
    const std::string line = FormatTraceLine(frame);
    return std::fputs(line.c_str(), trace.File) >= 0 && std::fflush(trace.File) == 0;
}

// Clearing File makes a second close harmless and turns later WriteTraceLine calls into no-ops.
void CloseTrace(HostTrace& trace) {
    if (trace.File) std::fclose(trace.File);
    trace.File = nullptr;
}
