// The installer's log split into its rows: each row's lines run from its
// "Searching for pattern" line to its report line.
#pragma once

#include <string>
#include <vector>

struct FLoggedRow {
    std::string Name;  // from the report line
    std::vector<std::string> Lines;
};

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

inline std::vector<FLoggedRow> LoggedRows(const std::vector<std::string>& lines) {
    std::vector<FLoggedRow> rows;
    bool open = false;
    for (const std::string& line : lines) {
        if (StartsWith(line, "Searching for pattern: ")) {
            rows.push_back({});
            open = true;
        }
        if (!open) {
            continue;
        }
        rows.back().Lines.push_back(line);
        for (const char* report : {"Created hook: ", "Cannot create hook: "}) {
            if (StartsWith(line, report)) {
                const std::string rest = line.substr(std::string(report).size());
                rows.back().Name = rest.substr(0, rest.find(' '));
                open = false;
            }
        }
    }
    return rows;
}

inline std::vector<std::string> RowNames(const std::vector<FLoggedRow>& rows) {
    std::vector<std::string> names;
    for (const FLoggedRow& row : rows) {
        names.push_back(row.Name);
    }
    return names;
}
