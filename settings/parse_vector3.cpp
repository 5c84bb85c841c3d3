#include <locale>
#include <sstream>
#include <string_view>

#include "settings/config_loader.h"
#include "settings/finite_float.h"

bool ParseVector3(const std::string& text, FVector3& out) {
    // Anything that cannot be part of a number separates numbers, so "(1, 2, 3)",
    // "1/2/3" and "1 2 3" all read alike. '+' and 'e' are separators too, which
    // turns "1e3 2 3" into four numbers and rejects it.
    constexpr std::string_view kNumberChars = "0123456789.-";
    std::string blanked = text;
    for (char& c : blanked) {
        if (kNumberChars.find(c) == std::string_view::npos) c = ' ';
    }

    std::istringstream in(blanked);
    in.imbue(std::locale::classic());  // "." is the decimal point whatever the host set
    float values[3] = {};
    int count = 0;
    double value = 0.0;
    while (in >> value) {
        if (count == 3) return false;  // a fourth number
        // A run of 39 or more digits is beyond a float; such a vector does not
        // count as read.
        if (!NarrowToFiniteFloat(value, values[count++])) return false;
    }
    if (count != 3) return false;
    out = {values[0], values[1], values[2]};
    return true;
}
