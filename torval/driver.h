// The converter's command line: banner, usage, switches, wildcard expansion, output naming
// and the per-file conversion.
#pragma once

#include <string>
#include <vector>

#include "output_file.h"
#include "recorder.h"

namespace torval {

constexpr const char* kVersion = "1.10.00";

// What a run knows of its files: the files its inputs named when it began, and the outputs
// it has put in place.
struct RunFiles {
    struct Input {
        std::string path;  // absolute
        bool exists = false;
        FileIdentity identity;
    };
    struct Written {
        std::string target;  // the final path, links followed
        FileIdentity identity;
        std::string input;  // the input it was converted from
    };
    std::vector<Input> inputs;  // in the order of the arguments
    std::size_t current = 0;    // the index in `inputs` of the file being converted
    std::vector<Written> written;
};

// Converts one recorder file; both paths absolute. 0 on success, 1 on failure. An input the
// run has written itself is refused. Before anything is written both outputs are checked:
// each must be a regular file that may be written and replaced or a free name, and neither
// may be the input, another input of the run (before or after it), an output the run has
// already written, or the other output. Each output is built beside its name and both are
// put in place together only when the whole file converted. With
// `state.writeMseed` the miniSEED file is the output path with kMseedSuffix appended; a
// recording whose station code or times miniSEED cannot carry gets no miniSEED file, with a
// warning.
int convertFile(ConverterState& state, const std::string& inputPath, const std::string& outputPath,
                RunFiles& run);
int convertFile(ConverterState& state, const std::string& inputPath, const std::string& outputPath);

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
