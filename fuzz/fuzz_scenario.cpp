// Any bytes as a scenario file: the reader either refuses them with a message
// that names the file, or returns frames that print and read back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simhost/scenario.h"

namespace {

// Names the 27 columns in the order Print writes them, so a column added, dropped or moved here
// needs the same change in Print and in both arrays of Same.
constexpr const char* kHeader =
    "dt,pos_x,pos_y,pos_z,pivot_x,pivot_y,pivot_z,pitch,yaw,distance,lockon,target,target_x,target_y,"
    "target_z,zoom,anim,deathblow,palanquin,collisions,hit,fraction,radius,track_x,track_y,track_z,"
    "late_target\n";

// Nine significant digits are enough for any finite float to come back from text as the same
// value; with "%g" and its six, 16777217-sized values and many fractions would read back changed
// and abort the run. The comma is part of the cell, so this can't write a row's last column.
void Number(std::string& out, float v) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "%.9g,", static_cast<double>(v));
    out += cell;
}

void Flag(std::string& out, bool v) { out += v ? "1," : "0,"; }

// One row per frame; a scenario without frames prints as the header alone.
std::string Print(const HostScenario& s) {
    std::string out = kHeader;
    for (const HostFrameInput& f : s.Frames) {
        for (float v : {f.Dt, f.PosX, f.PosY, f.PosZ, f.PivotX, f.PivotY, f.PivotZ, f.Pitch, f.Yaw, f.Distance})
            Number(out, v);
        Flag(out, f.Lockon);
        Flag(out, f.Target);
        for (float v : {f.TargetX, f.TargetY, f.TargetZ}) Number(out, v);
        for (bool v : {f.Zoom, f.Anim, f.Deathblow, f.Palanquin}) Flag(out, v);
        out += std::to_string(f.Collisions) + ",";
        Flag(out, f.Hit);
        for (float v : {f.Fraction, f.Radius, f.TrackX, f.TrackY, f.TrackZ}) Number(out, v);
        // The last column is written by hand because Flag would end it with a comma instead of the
        // newline.
        out += f.LateTarget ? "1\n" : "0\n";
    }
    return out;
}

// Same value, NaN included (the reader keeps whatever strtod made of "nan").
bool Same(float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; }

// Both arrays must list the same fields in the same order, since they are compared by index.
// Floats go through the overload above, so NaN matches NaN, and 0 matches -0.
bool Same(const HostFrameInput& a, const HostFrameInput& b) {
    const float fa[] = {a.Dt, a.PosX, a.PosY, a.PosZ, a.PivotX, a.PivotY, a.PivotZ, a.Pitch, a.Yaw,
                        a.Distance, a.TargetX, a.TargetY, a.TargetZ, a.Fraction, a.Radius, a.TrackX,
                        a.TrackY, a.TrackZ};
    const float fb[] = {b.Dt, b.PosX, b.PosY, b.PosZ, b.PivotX, b.PivotY, b.PivotZ, b.Pitch, b.Yaw,
                        b.Distance, b.TargetX, b.TargetY, b.TargetZ, b.Fraction, b.Radius, b.TrackX,
                        b.TrackY, b.TrackZ};
    for (std::size_t i = 0; i < std::size(fa); ++i)
        if (!Same(fa[i], fb[i])) return false;
    return a.Lockon == b.Lockon && a.Target == b.Target && a.Zoom == b.Zoom && a.Anim == b.Anim &&
           a.Deathblow == b.Deathblow && a.Palanquin == b.Palanquin && a.Collisions == b.Collisions &&
           a.Hit == b.Hit && a.LateTarget == b.LateTarget;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    HostScenario scenario;
    std::string error;
    if (!ParseScenario(text, "fuzz.csv", scenario, error)) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test; an empty message fails it too.
        if (error.rfind("fuzz.csv:", 0) != 0) std::abort();  // every refusal names the file
        return 0;
    }
    if (!error.empty()) std::abort();
    for (const HostFrameInput& f : scenario.Frames)
        if (f.Collisions > 1000) std::abort();

    HostScenario again;
    if (!ParseScenario(Print(scenario), "again.csv", again, error)) std::abort();
    // Checked before the loop, which indexes both frame lists by the length of the second.
    if (again.Frames.size() != scenario.Frames.size()) std::abort();
    for (std::size_t i = 0; i < again.Frames.size(); ++i)
        if (!Same(again.Frames[i], scenario.Frames[i])) std::abort();
    return 0;
}
