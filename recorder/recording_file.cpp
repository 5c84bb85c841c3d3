/*
 * Turns recorded frames into two comma-separated texts and cuts a run of frames to its newest
 * seconds. Both texts take one line per frame in the order of the vector, so the camera line
 * numbered i belongs to the i-th scenario line after the header. The scenario's cells are appended
 * in the order of its header's names, so a column added or moved has to change in both places.
 * Nothing is kept between calls.
 */
#include "recorder/recording_file.h"

#include <cmath>
#include <cstdio>

#include "controls/key_names.h"

namespace {

// As the trace prints numbers: nine significant digits give a float back
// exactly, and NaN has one spelling.
void Number(std::string& line, float value) {
    if (std::isnan(value)) {
        line += "nan";
        return;
    }
    // A long result such as -1.17549435e-38 takes 15 characters, so 32 bytes hold it with its
    // terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    line += buffer;
}

// The comma goes before each value, so the caller must already have written the line's first cell
// without one.
void Cells(std::string& line, std::initializer_list<float> values) {
    for (float v : values) {
        line += ',';
        Number(line, v);
    }
}

void Flag(std::string& line, const FRecordedFrame& f, std::uint32_t flag) {
    line += (f.Flags & flag) != 0 ? ",1" : ",0";
}

// The keys and the pad buttons the held chords need, as the scenario names
// them: "Ctrl+F5" is the keys "Ctrl F5".
void HeldKeys(std::string& line, const FRecordedFrame& f) {
    std::string keys, pad;
    for (std::uint32_t code : f.HeldChords) {
        const FKeyChord chord{code};
        if (!IsBound(chord)) continue;
        std::string& cell = IsPadChord(chord) ? pad : keys;
        std::string names = ChordText(chord);
        for (char& c : names)
            if (c == '+') c = ' ';
        // Chords held together share a cell: "Ctrl F5" and then "F6" give "Ctrl F5 F6".
        cell += (cell.empty() ? "" : " ") + names;
    }
    // Both cells are written even when empty, which keeps the column count the same on each line.
    line += ',' + keys + ',' + pad;
}

}  // namespace

std::string RecordingScenarioText(const std::vector<FRecordedFrame>& frames) {
    std::string text =
        "dt,pos_x,pos_y,pos_z,pivot_x,pivot_y,pivot_z,pitch,yaw,distance,lockon,target,target_x,target_y,target_z,"
        "zoom,anim,deathblow,palanquin,collisions,hit,fraction,radius,track_x,track_y,track_z,late_target,keys,pad\n";
    for (const FRecordedFrame& f : frames) {
        std::string line;
        Number(line, f.DeltaTime);
        Cells(line, {f.Position.x, f.Position.y, f.Position.z, f.Pivot.x, f.Pivot.y, f.Pivot.z, f.Pitch, f.Yaw,
                     f.Distance});
        Flag(line, f, RECORDED_LOCKON);
        Flag(line, f, RECORDED_TARGET);
        Cells(line, {f.Target.x, f.Target.y, f.Target.z});
        Flag(line, f, RECORDED_ZOOM);
        Flag(line, f, RECORDED_ANIM);
        Flag(line, f, RECORDED_DEATHBLOW);
        Flag(line, f, RECORDED_PALANQUIN);
        line += ',' + std::to_string(f.CollisionCalls);
        Flag(line, f, RECORDED_HIT);
        Cells(line, {f.HitFraction, f.ProbeRadius});
        // Without the pivot detour the speeds were never seen: the game's
        // defaults stand in.
        if ((f.Flags & RECORDED_TRACK) != 0)
            Cells(line, {f.TrackingSpeeds.x, f.TrackingSpeeds.y, f.TrackingSpeeds.z});
        else
            line += ",,,";
        Flag(line, f, RECORDED_LATE_TARGET);
        HeldKeys(line, f);
        text += line + '\n';
    }
    return text;
}

std::string RecordingCameraText(const std::vector<FRecordedFrame>& frames) {
    std::string text = "frame,out_x,out_y,out_z,out_w\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string line = std::to_string(i);
        const FVector4& c = frames[i].Camera;
        Cells(line, {c.x, c.y, c.z, c.w});
        text += line + '\n';
    }
    return text;
}

std::vector<FRecordedFrame> LastSeconds(std::vector<FRecordedFrame> frames, double seconds) {
    double total = 0.0;
    std::size_t first = frames.size();
    while (first > 0) {
        const double dt = frames[first - 1].DeltaTime;
        const double step = std::isfinite(dt) && dt > 0.0 ? dt : 0.0;
        // The frame that would pass the limit is dropped whole, with all older ones. Steps of 0.5,
        // 0.5 and 0.5 with a limit of 1 keep the last two; a newest step already above the limit
        // leaves an empty result.
        if (total + step > seconds) break;
        total += step;
        --first;
    }
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    return frames;
}
