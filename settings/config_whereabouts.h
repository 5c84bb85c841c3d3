// Where the plug-in looked for its config file, as a player needs to hear it
// when the file cannot be read: the absolute path, and for a file that is not
// there, a config.ini nearby that was most likely meant for it.
#pragma once

#include <string>

// The config path (Windows form, relative to the current directory) made
// absolute; as it is when the current directory cannot be had.
std::string AbsoluteConfigPath(const std::string& path);

// "no config.ini in C:\Games\Foo\camrig", with "(there is no such folder)"
// and the likeliest misplaced copy where there is one: saved as config.ini.txt,
// beside the plug-in's module (modulePath; may be empty), flat in the working
// folder, or in the folder of the plug-in's usual name when the module has
// another name.
std::string DescribeMissingConfig(const std::string& path, const std::string& modulePath);
