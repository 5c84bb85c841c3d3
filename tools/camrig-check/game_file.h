// Reading a game's executable from disk for the build check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole file; false with the reason when it cannot be read.
bool ReadGameFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
