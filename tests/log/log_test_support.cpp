/*
 * Points the logger's global path at test.log for the life of a LogRun, and recognises and strips
 * the prefix of lines read back.
 */
#include "tests/log/log_test_support.h"

#include <regex>

LogRun::LogRun(bool startRun) : previousLogPath_(LogFilePath) {
    LogFilePath = "test.log";
    if (startRun) FLogger::Get().FirstLine = true;
}

LogRun::~LogRun() { LogFilePath = previousLogPath_; }

namespace {
// sizeof counts the literal's terminating null, hence the minus 1: 26 characters, trailing space
// included.
constexpr std::size_t kPrefixLength = sizeof "[2024-01-31 18:07:03.005] " - 1;
}

bool HasPrefix(const std::string& line) {
    static const std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");
    return std::regex_search(line.substr(0, kPrefixLength), prefix);
}

std::string Message(const std::string& line) { return HasPrefix(line) ? line.substr(kPrefixLength) : line; }
