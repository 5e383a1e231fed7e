// The converter's command line: banner, usage, switches, wildcard expansion, output naming
// and the per-file conversion.
#pragma once

#include <string>
#include <vector>

#include "recorder.h"

namespace torval {

constexpr const char* kVersion = "1.10.00";

// Converts one recorder file; both paths absolute. 0 on success, 1 on failure.
int convertFile(ConverterState& state, const std::string& inputPath, const std::string& outputPath);

// True when the argument is a switch: it begins with "-", or with "/" and has no second "/"
// and names no existing file or directory.
bool isSwitch(const std::string& argument);

// Replaces every argument holding "*" or "?" (and not quoted, and not a switch) by its
// matches; an argument without matches stays as it is.
std::vector<std::string> expandArguments(const std::vector<std::string>& arguments);

// The whole program: returns the exit code.
int runTorval(const std::vector<std::string>& arguments);

}  // namespace torval
