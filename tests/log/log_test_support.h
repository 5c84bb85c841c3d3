// A fresh current directory for log tests, and checking the lines read back.
#pragma once

#include <filesystem>
#include <string>

#include "log/log.h"
#include "tests/support/scratch_folder.h"

// Makes a fresh folder the current directory, names the log "test.log" and
// starts a new run (the next line empties the file) unless told not to touch the
// logger. Restores all at the end.
class LogRun {
public:
    explicit LogRun(bool startRun = true);
    ~LogRun();
    LogRun(const LogRun&) = delete;
    LogRun& operator=(const LogRun&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    std::filesystem::path LogFile() const { return folder_.Path() / "test.log"; }

private:
    std::string previousLogPath_;
    ScratchFolder folder_{ScratchFolder::MakeCurrent};
};

// True when `line` starts with "[YYYY-MM-DD hh:mm:ss.mmm] ".
bool HasPrefix(const std::string& line);
// The line without its prefix (the whole line when it has none).
std::string Message(const std::string& line);
