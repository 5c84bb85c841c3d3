// simhost's usage text: options, scenario columns and trace columns.
#pragma once

#include <string>

// One line: the command's form.
extern const char* const kHostUsage;

// The whole --help text, tables printed from the reader's and the trace's
// own column lists.
std::string HostHelpText();
