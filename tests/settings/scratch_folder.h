// A fresh current directory holding the config folder of this test binary, as
// the plug-in would find it in the host's current directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// The test binary's own module handle; its base name names the config folder.
HMODULE OwnModule();
std::string OwnBaseName();

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path ConfigFolder() const { return root_ / OwnBaseName(); }
    std::filesystem::path ConfigFile() const { return ConfigFolder() / "config.ini"; }

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

void WriteFile(const std::filesystem::path& path, const std::string& text);

// The messages of a log file, without their time stamps.
std::vector<std::string> LogMessages(const std::filesystem::path& path);
