#include "tools/camrig-check/row_features.h"

#include <cstring>

namespace {

struct FRowFeatures {
    const char* Name;
    std::vector<std::string> Features;
};

const FRowFeatures Table[] = {
    {"CameraTick", {"all camera movement"}},
    {"TargetPosition",
     {"lock-on offset toward the target", "lock-on aim correction", "lock-on raise for higher enemies"}},
    {"LockonState", {"lock-on tracking speed"}},
    {"PivotInterp", {"tracking speeds"}},
    {"CameraAnim", {"offset in camera animations", "offset off in finishers"}},
    {"CameraZoom", {"offset while zooming"}},
    {"Collision", {"shoulder offset", "lock-on offset", "wall slide-in and spring-back"}},
    {"Palanquin", {"palanquin fade"}},
};

}  // namespace

std::vector<std::string> RowFeatures(const std::string& name) {
    for (const FRowFeatures& row : Table) {
        if (name == row.Name) return row.Features;
    }
    return {};
}
