// The converter's command line: banner, usage, switches, wildcard expansion, output naming
// and the per-file conversion.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "recorder.h"

namespace torval {

constexpr const char* kVersion = "1.10.00";

// Device and inode of a file: what makes two paths the same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Converts one recorder file; both paths absolute. 0 on success, 1 on failure. An output
// that is the input or one of `laterInputs` (the inputs still to come in the run) is refused
// before anything is written. With `state.writeMseed` the miniSEED file is the output path
// with kMseedSuffix appended.
int convertFile(ConverterState& state, const std::string& inputPath, const std::string& outputPath,
                std::span<const FileIdentity> laterInputs = {});

constexpr const char* kMseedSuffix = ".mseed";

// True when the argument is a switch: it begins with "-", or with "/" and has no second "/"
// and names no existing file or directory.
bool isSwitch(const std::string& argument);

// Replaces every argument holding "*" or "?" (and not quoted, and not a switch) by its
// matches; an argument without matches stays as it is.
std::vector<std::string> expandArguments(const std::vector<std::string>& arguments);

// The whole program: returns the exit code.
int runTorval(const std::vector<std::string>& arguments);

}  // namespace torval
