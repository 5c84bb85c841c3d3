// A fresh current directory for log tests, and reading the log back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/log.h"

// Makes a fresh folder the current directory, names the log "test.log" and
// starts a new run (the next line empties the file) unless told not to touch the
// logger. Restores all at the end.
class LogRun {
public:
    explicit LogRun(bool startRun = true);
    ~LogRun();
    LogRun(const LogRun&) = delete;
    LogRun& operator=(const LogRun&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path LogFile() const { return folder_ / "test.log"; }

private:
    std::filesystem::path previous_;
    std::string previousLogPath_;
    std::filesystem::path folder_;
};

std::vector<std::string> ReadLines(const std::filesystem::path& path);

// True when `line` starts with "[YYYY-MM-DD hh:mm:ss.mmm] ".
bool HasPrefix(const std::string& line);
// The line without its prefix (the whole line when it has none).
std::string Message(const std::string& line);
