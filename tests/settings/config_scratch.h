// A fresh current directory holding the config folder of this test binary, as
// the plug-in would find it in the host's current directory.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32/win32.h"
#include "tests/support/scratch_folder.h"

// The test binary's own module handle; its base name names the config folder.
HMODULE OwnModule();
std::string OwnBaseName();

// The previous current directory comes back at the end.
class ConfigScratch {
public:
    ConfigScratch();

    std::filesystem::path ConfigFolder() const { return folder_.Path() / OwnBaseName(); }
    std::filesystem::path ConfigFile() const { return ConfigFolder() / "config.ini"; }

private:
    ScratchFolder folder_{ScratchFolder::MakeCurrent};
};
