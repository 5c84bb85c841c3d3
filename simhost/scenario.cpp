/*
 * Turns CSV text into one HostFrameInput per frame line, driven by a single table, kColumns, that
 * ties a column name to its kind, field and help text. LoadScenario reads a file and hands its
 * text to ParseScenario, which takes the first line that is neither blank nor a comment as the
 * header and later ones as frames. The header's cells become pointers into the table, and these
 * decide how the cell at the same position in a frame line is read and stored. ScenarioColumnDocs
 * walks the same table for the help text.
 */
#include "simhost/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "controls/key_names.h"

namespace {

// Selects how a cell is read and where it is stored. A new kind needs a case in FormatDefault and
// in ParseScenario's switch.
enum class ECellKind { Number, Flag, Count, Keys, Pad };

// Number is set only for the Number kind and Flag only for the Flag kind. Count, Keys and Pad
// leave both null, because ParseScenario and ReadNames reach their fields by name, so check Kind
// before following either pointer.
struct FColumn {
    const char* Name;
    ECellKind Kind;
    float HostFrameInput::*Number;
    bool HostFrameInput::*Flag;
    const char* Unit;
    const char* Meaning;
};

// Also keeps the cast of a count cell to std::uint32_t within range.
constexpr std::uint32_t kMaxCollisions = 1000;

#define NUMBER(name, field, unit, meaning) \
    FColumn { name, ECellKind::Number, &HostFrameInput::field, nullptr, unit, meaning }
#define FLAG(name, field, meaning) \
    FColumn { name, ECellKind::Flag, nullptr, &HostFrameInput::field, "flag", meaning }

// What the host's own code does in a frame, column by column.
const FColumn kColumns[] = {
    NUMBER("dt", Dt, "s", "time step passed to CameraTick"),
    NUMBER("pos_x", PosX, "m", "camera Position x the host's tick computes"),
    NUMBER("pos_y", PosY, "m", "camera Position y (up)"),
    NUMBER("pos_z", PosZ, "m", "camera Position z"),
    NUMBER("pivot_x", PivotX, "m", "camera Pivot x: the point the camera follows (the player)"),
    NUMBER("pivot_y", PivotY, "m", "camera Pivot y (up)"),
    NUMBER("pivot_z", PivotZ, "m", "camera Pivot z"),
    NUMBER("pitch", Pitch, "rad", "camera Pitch"),
    NUMBER("yaw", Yaw, "rad", "camera Yaw about the vertical axis; 0 looks along +z"),
    NUMBER("distance", Distance, "m", "camera Distance from the pivot"),
    FLAG("lockon", Lockon, "the camera's LockonFlag, written as the tick's last step (seen from the next frame)"),
    FLAG("target", Target, "a lock-on target is set when LockonState is called"),
    NUMBER("target_x", TargetX, "m", "lock-on target x that TargetPosition returns"),
    NUMBER("target_y", TargetY, "m", "lock-on target y (up)"),
    NUMBER("target_z", TargetZ, "m", "lock-on target z"),
    FLAG("zoom", Zoom, "the tick calls CameraZoom once"),
    FLAG("anim", Anim, "camera animation flag that CameraAnim copies out"),
    FLAG("deathblow", Deathblow, "finisher deathblow flag that CameraAnim copies out"),
    FLAG("palanquin", Palanquin, "the tick calls Palanquin once (the player rides a palanquin)"),
    FColumn{"collisions", ECellKind::Count, nullptr, nullptr, "count", "number of Collision calls in the tick"},
    FLAG("hit", Hit, "the host's Collision reports a hit (the camera backs into a wall)"),
    NUMBER("fraction", Fraction, "0..1", "hit fraction Collision writes on a hit: 0 at the pivot, 1 at the probe end"),
    NUMBER("radius", Radius, "m", "probe radius passed to Collision"),
    NUMBER("track_x", TrackX, "1/s", "pivot tracking speed x passed to PivotInterp"),
    NUMBER("track_y", TrackY, "1/s", "pivot tracking speed y passed to PivotInterp"),
    NUMBER("track_z", TrackZ, "1/s", "pivot tracking speed z passed to PivotInterp"),
    FLAG("late_target", LateTarget, "one more TargetPosition call after the Collision calls"),
    FColumn{"keys", ECellKind::Keys, nullptr, nullptr, "names",
            "keys held down in this frame, by name, separated by spaces (F5, Ctrl, Shift, Alt, Mouse4, ...)"},
    FColumn{"pad", ECellKind::Pad, nullptr, nullptr, "names",
            "gamepad buttons held down in this frame, separated by spaces (PadA, PadLB, PadUp, ...)"},
    FLAG("focus", Focus, "the game's window has the focus (a plug-in's keys act only then)"),
};

#undef NUMBER
#undef FLAG

std::string ValidNames() {
    std::string names;
    for (const FColumn& c : kColumns) {
        if (!names.empty()) names += ", ";
        names += c.Name;
    }
    return names;
}

// Reads the default out of a fresh HostFrameInput, so the printed value follows the struct's own
// initialisers and can't drift from what an empty cell gives.
std::string FormatDefault(const FColumn& column) {
    static const HostFrameInput defaults{};
    char text[48];
    switch (column.Kind) {
        case ECellKind::Number:
            std::snprintf(text, sizeof text, "%g", static_cast<double>(defaults.*column.Number));
            return text;
        case ECellKind::Flag:
            return defaults.*column.Flag ? "1" : "0";
        case ECellKind::Count:
            return std::to_string(defaults.Collisions);
        case ECellKind::Keys:
        case ECellKind::Pad:
            return "none";
    }
    return {};
}

// The set includes \r because getline leaves it at the end of a line from a CRLF file. For "  a
// b\r" first is 2 and the last kept index is 4, so 3 characters remain: "a b". An all-blank string
// gives an empty one.
std::string Trim(const std::string& s) {
    const char* ws = " \t\r\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// There is no quoting: each comma separates. Empty cells are kept, so "1,,F5 Ctrl," gives four
// cells: "1", "", "F5 Ctrl" and "".
std::vector<std::string> SplitCells(const std::string& line) {
    std::vector<std::string> cells;
    std::string::size_type start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        cells.push_back(Trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
    }
}

// Names separated by blanks into the frame's keys or buttons; the first name
// that is not one is returned in unknown.
bool ReadNames(const std::string& cell, ECellKind kind, HostFrameInput& frame, std::string& unknown) {
    // Names are added to what the frame already holds. On an unknown name the earlier ones stay
    // set, which does no harm in ParseScenario, as it drops the frame then.
    std::istringstream words(cell);
    std::string name;
    while (words >> name) {
        if (kind == ECellKind::Pad) {
            const std::uint16_t button = PadButtonOfName(name);
            if (button == 0) {
                unknown = name;
                return false;
            }
            frame.PadButtons = static_cast<std::uint16_t>(frame.PadButtons | button);
        } else {
            const std::uint8_t key = KeyCodeOfName(name);
            if (key == 0) {
                unknown = name;
                return false;
            }
            // One bit per key code: code 116 sets bit 4 of byte 14 (116 / 8 = 14, 116 % 8 = 4).
            // Repeating a name changes nothing.
            frame.KeysDown[key / 8] = static_cast<std::uint8_t>(frame.KeysDown[key / 8] | (1u << (key % 8)));
        }
    }
    return true;
}

// The whole cell must be a number: for "0.5x" strtod stops at the x and the result is false. An
// empty cell is refused first, because there the end pointer would equal the cell's end and pass
// as a number.
bool ReadNumber(const std::string& cell, double& value) {
    if (cell.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(cell.c_str(), &end);
    return end == cell.c_str() + cell.size();
}

}  // namespace

std::vector<HostScenarioColumnDoc> ScenarioColumnDocs() {
    std::vector<HostScenarioColumnDoc> docs;
    for (const FColumn& c : kColumns) docs.push_back({c.Name, c.Unit, FormatDefault(c), c.Meaning});
    return docs;
}

// Frames from an earlier parse are dropped at once. After a failure the scenario may hold the
// frames read before the bad line, so use it only when the result is true.
bool ParseScenario(const std::string& text, const std::string& fileName, HostScenario& scenario, std::string& error) {
    scenario.Frames.clear();
    std::vector<const FColumn*> header;
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    const std::string_view bom = "\xEF\xBB\xBF";
    std::istringstream lines(text.compare(0, bom.size(), bom) == 0 ? text.substr(bom.size()) : text);
    std::string raw;
    int lineNo = 0;
    // Returns false so that callers can write "return fail(...)". While the header is being read,
    // header holds only the columns accepted so far, so a bad header cell is reported by number
    // alone; in a frame line the column's name is added. Passing npos leaves the column out.
    auto fail = [&](std::size_t column, const std::string& message) {
        std::ostringstream out;
        out << fileName << ":" << lineNo << ": ";
        if (column < header.size())
            out << "column " << column + 1 << " (" << header[column]->Name << "): ";
        else if (column != std::string::npos)
            out << "column " << column + 1 << ": ";
        out << message;
        error = out.str();
        return false;
    };

    bool haveHeader = false;
    while (std::getline(lines, raw)) {
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // what an editor shows.
        ++lineNo;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cells = SplitCells(line);

        if (!haveHeader) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const FColumn* found = nullptr;
                // The match is exact, case included. A trailing comma in the header makes an empty
                // cell, which matches no column and fails.
                for (const FColumn& c : kColumns)
                    if (cells[i] == c.Name) found = &c;
                if (!found) return fail(i, "unknown column \"" + cells[i] + "\"; the columns are " + ValidNames());
                // Each header entry points into kColumns, so equal pointers mean the same column.
                for (const FColumn* seen : header)
                    if (seen == found) return fail(i, "column \"" + cells[i] + "\" named twice");
                header.push_back(found);
            }
            haveHeader = true;
            continue;
        }

        // A trailing comma counts as one more cell: "1,2," has three. The check also lets
        // header[i] be used below without a bounds test.
        if (cells.size() != header.size())
            return fail(std::string::npos, "a frame line has one cell per header column (" +
                                               std::to_string(header.size()) + "), this one has " +
                                               std::to_string(cells.size()));
        // Starts from the defaults on each line, so nothing carries over from the frame before: a
        // key held for three frames has to be named on three lines. Columns the header leaves out
        // keep their defaults too.
        HostFrameInput frame;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string& cell = cells[i];
            if (cell.empty()) continue;  // the column's default
            const FColumn& column = *header[i];
            // Name lists are handled before the numeric reading, which would refuse them.
            if (column.Kind == ECellKind::Keys || column.Kind == ECellKind::Pad) {
                std::string unknown;
                if (!ReadNames(cell, column.Kind, frame, unknown))
                    return fail(i, "\"" + unknown + "\" is not a " +
                                       (column.Kind == ECellKind::Pad ? "gamepad button (PadA, PadLB, PadUp, ...)"
                                                                      : "key name (F5, A, 0, Ctrl, Mouse4, ...)"));
                continue;
            }
            double value = 0.0;
            const bool number = ReadNumber(cell, value);
            switch (column.Kind) {
                case ECellKind::Number:
                    if (!number)
                        return fail(i, "a number is a decimal such as 0.5, -2 or 1e-3 (nan and inf too), not \"" +
                                           cell + "\"");
                    frame.*column.Number = static_cast<float>(value);
                    break;
                case ECellKind::Flag:
                    // NaN differs from both 0 and 1, so it is refused here although ReadNumber
                    // accepts it. "1.0" passes, since the value is compared and not the text.
                    if (!number || (value != 0.0 && value != 1.0))
                        return fail(i, "a flag is 0 or 1, not \"" + cell + "\"");
                    frame.*column.Flag = value == 1.0;
                    break;
                case ECellKind::Count:
                    // The range test is written as a negation so that NaN, for which both
                    // comparisons are false, is refused. 1e3 passes as 1000; 2.5 fails because its
                    // floor is 2.
                    if (!number || !(value >= 0.0 && value <= kMaxCollisions) || value != std::floor(value))
                        return fail(i, "a count is a whole number from 0 to " + std::to_string(kMaxCollisions) +
                                           ", not \"" + cell + "\"");
                    frame.Collisions = static_cast<std::uint32_t>(value);
                    break;
                // Already dealt with before the switch; listed so that it names each kind.
                case ECellKind::Keys:
                case ECellKind::Pad:
                    break;
            }
        }
        scenario.Frames.push_back(frame);
    }
    // Reached with empty text or nothing but blanks and comments. No single line is at fault, so
    // the message names only the file.
    if (!haveHeader) {
        error = fileName + ": no header line: a scenario is a line naming its columns, then one line per frame";
        return false;
    }
    if (scenario.Frames.empty()) {
        error = fileName + ": no frame: the header line must be followed by at least one frame line";
        return false;
    }
    return true;
}

// Binary mode hands the bytes over unchanged; Trim removes the \r of CRLF lines. An empty file
// reaches ParseScenario as empty text and fails there for want of a header.
bool LoadScenario(const std::string& path, HostScenario& scenario, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    return ParseScenario(text.str(), path, scenario, error);
}
