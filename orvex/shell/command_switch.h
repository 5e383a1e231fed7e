// Command-line switches ("/T12", "/B", ...).
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// True when `switchText`, with leading and trailing characters of code 32 or less removed,
// occurs anywhere in `commandLine`, letters a to z compared without case. False for an empty
// or blank switch text and when the trimmed text is longer than the command line.
bool findSwitch(std::string_view switchText, std::string_view commandLine);

}  // namespace orvex
