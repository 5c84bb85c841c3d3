#include "tests/log/log_test_support.h"

#include <cstdlib>
#include <regex>

#if defined(_WIN32)
#include <windows.h>
#endif

const char* UserDataVariable() {
#if defined(_WIN32)
    return "LOCALAPPDATA";
#else
    return "XDG_STATE_HOME";
#endif
}

void SetUserDataVariable(const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(UserDataVariable(), value);
#else
    if (value == nullptr) unsetenv(UserDataVariable());
    else setenv(UserDataVariable(), value, 1);
#endif
}

LogRun::LogRun(bool startRun) : previousLogPath_(LogFilePath) {
    if (const char* data = std::getenv(UserDataVariable())) {
        hadUserData_ = true;
        previousUserData_ = data;
    }
    SetUserDataVariable(UserData().string().c_str());
    LogFilePath = "test.log";
    if (startRun) FLogger::Get().FirstLine = true;
}

LogRun::~LogRun() {
    LogFilePath = previousLogPath_;
    SetUserDataVariable(hadUserData_ ? previousUserData_.c_str() : nullptr);
}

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
