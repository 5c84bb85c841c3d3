#include <locale>
#include <sstream>
#include <string_view>

#include "settings/config_loader.h"
#include "settings/finite_float.h"

std::vector<double> VectorNumbers(const std::string& text) {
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
    std::vector<double> numbers;
    for (double value = 0.0; in >> value;) numbers.push_back(value);
    return numbers;
}

bool ParseVector3(const std::string& text, FVector3& out) {
    const std::vector<double> numbers = VectorNumbers(text);
    if (numbers.size() != 3) return false;
    float values[3] = {};
    for (int i = 0; i < 3; ++i) {
        // A run of 39 or more digits is beyond a float; such a vector does not
        // count as read.
        if (!NarrowToFiniteFloat(numbers[i], values[i])) return false;
    }
    out = {values[0], values[1], values[2]};
    return true;
}
