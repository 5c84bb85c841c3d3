// The plug-in spells its paths the Windows way ("camrig\config.ini"). Every file
// it opens itself goes through NativePath, which turns such a path into one the
// C library can open here (identity on Windows).
#pragma once

#include <string>
#include <string_view>

std::string NativePath(std::string_view windowsPath);
