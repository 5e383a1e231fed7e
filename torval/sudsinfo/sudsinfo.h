// Reading SUDS files back: lists every structure of a file with its tag, and the labelled
// fields of the structures the converter writes.
#pragma once

#include <cstdio>
#include <string>

namespace sudsinfo {

// Describes the SUDS file open as `file` (named `name` in the listing) onto `out`, structure
// by structure as it is read. Returns true, or false with an "ERROR: " message in `error`
// (the lines listed so far stay written) when the file is truncated or is not a SUDS file
// of this machine type.
bool describeSudsStream(std::FILE* file, const std::string& name, std::FILE* out,
                        std::string& error);

// Opens and describes one regular file onto standard output; 0, or 1 after printing the
// error to standard error.
int describeSudsFile(const std::string& path);

}  // namespace sudsinfo
