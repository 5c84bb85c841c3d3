/*
 * Parses a comma-separated trace into rows keyed by the names in its header line. Cells are split
 * at each comma, with no quoting, and stay text until Num converts them.
 */
#include "tests/support/trace_rows.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<std::string> SplitCells(const std::string& line) {
    std::vector<std::string> cells;
    std::string::size_type start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        // An empty cell is kept, also after a last comma: "a,,b," gives four cells. This keeps the
        // cells in step with the header.
        cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
    }
}

}  // namespace

bool FTraceRow::Has(const std::string& column) const {
    const auto it = Cells.find(column);
    return it != Cells.end() && !it->second.empty();
}

double FTraceRow::Num(const std::string& column) const {
    // Has comes first because at throws for an unknown column, and strtod would turn an empty cell
    // into 0.
    return Has(column) ? std::strtod(Cells.at(column).c_str(), nullptr) : std::nan("");
}

std::vector<FTraceRow> ParseTrace(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<FTraceRow> rows;
    // Empty text has no header and gives no rows.
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> header = SplitCells(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = SplitCells(line);
        if (cells.size() != header.size()) throw std::runtime_error("trace line with a wrong cell count: " + line);
        FTraceRow row;
        for (std::size_t i = 0; i < cells.size(); ++i) row.Cells[header[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}
