// What the stand-in reports for a path: the Windows form of a POSIX one.
#pragma once

#include <algorithm>
#include <string>

// Every '/' turned into '\'.
inline std::string WindowsForm(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
