// One read of config.ini: its bytes, the text they hold and the parse of that
// text. The plug-in's loads and camrig-check both read a file through this, so
// both see it alike.
#pragma once

#include <INIReader.h>

#include <optional>
#include <string>

#include "platform/win32/win32.h"
#include "settings/config_text.h"

struct FConfigFile {
    DWORD OpenError = ERROR_SUCCESS;  // why the file could not be opened or read
    FConfigText Text;
    std::optional<INIReader> Ini;  // absent when there was no text to parse

    // As INIReader's: 0 parsed without error, -1 nothing to parse, else the
    // first line the parser refused.
    int ParseError() const { return Ini ? Ini->ParseError() : -1; }
};

// path in the plug-in's own spelling (Windows form, UTF-8).
FConfigFile ReadConfigFile(const std::string& path);
