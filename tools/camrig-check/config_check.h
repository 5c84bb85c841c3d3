// camrig-check [PATH]: the settings report of a config file.
#pragma once

#include <string>

// Prints the report; 0 everything has its effect, 1 something is ignored, 2
// the file is rejected or cannot be read.
int CheckConfig(const std::string& path);
