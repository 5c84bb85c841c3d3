// A fresh current directory for log tests, and checking the lines read back.
#pragma once

#include <filesystem>
#include <string>

#include "log/log.h"
#include "tests/support/scratch_folder.h"

// Makes a fresh folder the current directory, names the log "test.log" and
// starts a new run (the next line empties the file) unless told not to touch the
// logger. The user's own data folder, where a log goes that cannot be created
// in the current directory, is UserData(): absent until a test makes it, so no
// test writes into the real one. Restores all at the end.
class LogRun {
public:
    explicit LogRun(bool startRun = true);
    ~LogRun();
    LogRun(const LogRun&) = delete;
    LogRun& operator=(const LogRun&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    std::filesystem::path LogFile() const { return folder_.Path() / "test.log"; }
    std::filesystem::path UserData() const { return folder_.Path() / "user-data"; }

private:
    std::string previousLogPath_;
    std::string previousUserData_;
    bool hadUserData_ = false;
    ScratchFolder folder_{ScratchFolder::MakeCurrent};
};

// The variable that names the user's data folder: LOCALAPPDATA on Windows,
// XDG_STATE_HOME on Linux. Unset when value is null.
void SetUserDataVariable(const char* value);
const char* UserDataVariable();

// True when `line` starts with "[YYYY-MM-DD hh:mm:ss.mmm] ".
bool HasPrefix(const std::string& line);
// The line without its prefix (the whole line when it has none).
std::string Message(const std::string& line);
