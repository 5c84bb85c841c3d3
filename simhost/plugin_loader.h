// Loading the plug-in the way the platform's mod loaders do: by path, once,
// for the rest of the process's life.
#pragma once

#include <string>

// A bare file name means the plug-in in the current folder, not one found on
// the system's library search path. False, with the loader's reason in error,
// when the library cannot be loaded.
bool LoadPlugin(const std::string& path, std::string& error);
