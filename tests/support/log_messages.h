// What the plug-in logged, read back without the time stamps.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Each line of a log's text with its "[...] " time-stamp prefix removed; a
// line without one is kept whole.
std::vector<std::string> LogMessages(const std::string& logText);

// The messages of the log file at path; none when it cannot be read.
std::vector<std::string> ReadLogLines(const std::string& path);

// A pointer as the log's %p prints it.
std::string PointerText(const void* p);

int CountLines(const std::vector<std::string>& lines, const std::string& line);
int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix);

// A path as the plug-in's log spells it: in Windows form on every system.
std::string LoggedPath(const std::filesystem::path& path);
