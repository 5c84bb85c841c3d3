/*
 * Cuts log text into bare messages, counts those a test looks for, and spells pointers and paths
 * as the log does. ReadLogLines reads a file and hands its text to LogMessages; the counters take
 * the resulting lines. PointerText and LoggedPath work the other way, building text to expect in
 * them.
 */
#include "tests/support/log_messages.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "tests/support/scratch_folder.h"

std::vector<std::string> LogMessages(const std::string& logText) {
    std::vector<std::string> messages;
    std::istringstream in(logText);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a log written in Windows text mode
        // Takes the first "] ", so a message with brackets of its own stays whole: "[t] a] b"
        // becomes "a] b".
        const auto close = line.find("] ");
        messages.push_back(!line.empty() && line[0] == '[' && close != std::string::npos ? line.substr(close + 2)
                                                                                          : line);
    }
    return messages;
}

int CountLines(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    // rfind from position 0 can match at the start alone, which makes it a prefix test.
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

std::vector<std::string> ReadLogLines(const std::string& path) { return LogMessages(ReadFile(path)); }

std::string PointerText(const void* p) {
    char text[32];
#if defined(_WIN32)
    // Windows' C runtime: 16 upper-case digits, no prefix.
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
#else
    std::snprintf(text, sizeof text, "%p", p);
#endif
    return text;
}

std::string LoggedPath(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}
