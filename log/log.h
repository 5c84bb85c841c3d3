// The diagnostic log: one file, one time-stamped line per event.
#pragma once

#include <string>

#include "platform/compiler.h"

// Relative to the current directory at each write; the entry point names it
// after the module before the first line. Never destroyed: the plug-in's
// threads may still write lines while the process runs its exit-time
// destructors.
extern std::string& LogFilePath;

struct FLogger {
    bool FirstLine = true;

    static FLogger& Get();

    void Print(const char* format, ...) CAMRIG_PRINTF_FORMAT(2, 3);
    // Accepts what Print accepts and writes nothing.
    void Debug(const char* format, ...) CAMRIG_PRINTF_FORMAT(2, 3);
};
