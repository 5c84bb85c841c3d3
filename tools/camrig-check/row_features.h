// What each row of the hook table gives the player, in the player guide's
// words (the hook table's own list): what is lost when the row's function
// cannot be found.
#pragma once

#include <string>
#include <vector>

// The features of the row named name; empty for a name the table lacks.
std::vector<std::string> RowFeatures(const std::string& name);
