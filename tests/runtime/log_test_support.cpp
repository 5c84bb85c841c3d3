/*
 * Gives log tests a temporary working folder with its own log file, puts the previous state back
 * afterwards, and splits logged lines into time stamp and message.
 */
#include "tests/runtime/log_test_support.h"

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <stdexcept>

LogRun::LogRun(bool startRun) : previous_(std::filesystem::current_path()), previousLogPath_(LogFilePath) {
    // mkdtemp replaces the X's in place, so the pattern needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "camrig-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolves links, so the folder compares equal to the current path.
    folder_ = std::filesystem::canonical(pattern);
    std::filesystem::current_path(folder_);
    LogFilePath = "test.log";
    if (startRun) FLogger::Get().FirstLine = true;
}

LogRun::~LogRun() {
    // The folder is left before it is removed. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    std::filesystem::current_path(previous_);
    LogFilePath = previousLogPath_;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

namespace {
// sizeof counts the terminator, hence the -1: 26 characters.
constexpr std::size_t kPrefixLength = sizeof "[2024-01-31 18:07:03.005] " - 1;
}

bool HasPrefix(const std::string& line) {
    static const std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");
    return std::regex_search(line.substr(0, kPrefixLength), prefix);
}

std::string Message(const std::string& line) { return HasPrefix(line) ? line.substr(kPrefixLength) : line; }
