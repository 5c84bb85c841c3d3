// Text as Notepad's "Unicode" and PowerShell 5's '>' save it, for tests of
// files players make.
#pragma once

#include <string>
#include <string_view>

enum class EByteOrder { Little, Big };

// utf8 as UTF-16 bytes in that order, after its byte-order mark (unless told
// not to write one), each "\n" written as "\r\n" when asked.
std::string Utf16Bytes(std::string_view utf8, EByteOrder order, bool crlf = true, bool mark = true);
