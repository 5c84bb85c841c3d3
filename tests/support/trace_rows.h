// Reading back the trace the host wrote, one row per frame.
#pragma once

#include <map>
#include <string>
#include <vector>

// One trace line: the cells by column name; an empty cell is absent.
struct FTraceRow {
    std::map<std::string, std::string> Cells;
    bool Has(const std::string& column) const;
    double Num(const std::string& column) const;  // NaN when absent
};

// The rows under the header line; throws on a line with a wrong cell count.
std::vector<FTraceRow> ParseTrace(const std::string& text);
