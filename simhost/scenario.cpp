#include "simhost/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

enum class ECellKind { Number, Flag, Count };

struct FColumn {
    const char* Name;
    ECellKind Kind;
    float HostFrameInput::*Number;
    bool HostFrameInput::*Flag;
};

constexpr std::uint32_t kMaxCollisions = 1000;

#define NUMBER(name, field) FColumn{name, ECellKind::Number, &HostFrameInput::field, nullptr}
#define FLAG(name, field) FColumn{name, ECellKind::Flag, nullptr, &HostFrameInput::field}

const FColumn kColumns[] = {
    NUMBER("dt", Dt),
    NUMBER("pos_x", PosX),
    NUMBER("pos_y", PosY),
    NUMBER("pos_z", PosZ),
    NUMBER("pivot_x", PivotX),
    NUMBER("pivot_y", PivotY),
    NUMBER("pivot_z", PivotZ),
    NUMBER("pitch", Pitch),
    NUMBER("yaw", Yaw),
    NUMBER("distance", Distance),
    FLAG("lockon", Lockon),
    FLAG("target", Target),
    NUMBER("target_x", TargetX),
    NUMBER("target_y", TargetY),
    NUMBER("target_z", TargetZ),
    FLAG("zoom", Zoom),
    FLAG("anim", Anim),
    FLAG("deathblow", Deathblow),
    FLAG("palanquin", Palanquin),
    FColumn{"collisions", ECellKind::Count, nullptr, nullptr},
    FLAG("hit", Hit),
    NUMBER("fraction", Fraction),
    NUMBER("radius", Radius),
    NUMBER("track_x", TrackX),
    NUMBER("track_y", TrackY),
    NUMBER("track_z", TrackZ),
    FLAG("late_target", LateTarget),
};

#undef NUMBER
#undef FLAG

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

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

bool ReadNumber(const std::string& cell, double& value) {
    if (cell.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(cell.c_str(), &end);
    return end == cell.c_str() + cell.size();
}

}  // namespace

bool ParseScenario(const std::string& text, const std::string& fileName, HostScenario& scenario, std::string& error) {
    scenario.Frames.clear();
    std::vector<const FColumn*> header;
    std::istringstream lines(text);
    std::string raw;
    int lineNo = 0;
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
        ++lineNo;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cells = SplitCells(line);

        if (!haveHeader) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const FColumn* found = nullptr;
                for (const FColumn& c : kColumns)
                    if (cells[i] == c.Name) found = &c;
                if (!found) return fail(i, "unknown column \"" + cells[i] + "\"");
                for (const FColumn* seen : header)
                    if (seen == found) return fail(i, "column \"" + cells[i] + "\" named twice");
                header.push_back(found);
            }
            haveHeader = true;
            continue;
        }

        if (cells.size() != header.size())
            return fail(std::string::npos, std::to_string(cells.size()) + " cells, but the header names " +
                                                std::to_string(header.size()) + " columns");
        HostFrameInput frame;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string& cell = cells[i];
            if (cell.empty()) continue;  // the column's default
            const FColumn& column = *header[i];
            double value = 0.0;
            if (!ReadNumber(cell, value)) return fail(i, "malformed number \"" + cell + "\"");
            switch (column.Kind) {
                case ECellKind::Number:
                    frame.*column.Number = static_cast<float>(value);
                    break;
                case ECellKind::Flag:
                    if (value != 0.0 && value != 1.0) return fail(i, "a flag is 0 or 1, not \"" + cell + "\"");
                    frame.*column.Flag = value == 1.0;
                    break;
                case ECellKind::Count:
                    if (!(value >= 0.0 && value <= kMaxCollisions) || value != std::floor(value))
                        return fail(i, "a count is a whole number from 0 to " + std::to_string(kMaxCollisions) +
                                           ", not \"" + cell + "\"");
                    frame.Collisions = static_cast<std::uint32_t>(value);
                    break;
            }
        }
        scenario.Frames.push_back(frame);
    }
    if (!haveHeader) {
        error = fileName + ": no header line";
        return false;
    }
    return true;
}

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
