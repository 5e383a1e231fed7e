// Output files built beside their final names: a conversion writes into a hidden file in the
// output's directory and renames it over the final name only once it is complete and on the
// disk, so that a failed or interrupted run leaves whatever was there before and no partial
// file, console text sent to the final name cannot mix with the file, and two runs writing
// the same name leave one of their files whole.
#pragma once

#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace torval {

// Device and inode of a file: what makes two paths the same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

bool operator==(const FileIdentity& a, const FileIdentity& b);

// The identity of the file `path` names (links followed); false when there is none.
bool identityOf(const std::string& path, FileIdentity& identity);

struct OutputFile {
    std::string shown;  // the path as messages give it
    // Where the file goes: `shown` with any symbolic links at its end followed, so that
    // writing through a link replaces the link's target as opening it would have.
    std::string target;
    bool replaces = false;  // a file is at `target` now
    FileIdentity existing;  // ... and this is it
    mode_t mode = 0666;     // of the file put in place
    std::string staging;    // the hidden file being written, while there is one
};

// Checks that `shown` can take an output before anything is written: a regular file that may
// be written, or a name that is free. False, with the reason (the system's text) in
// `reason`, for a directory, a FIFO or another special file, a name too long for the
// system, a missing directory on the way, a link that leads nowhere, or a file that may not
// be written.
bool prepareOutput(const std::string& shown, OutputFile& output, std::string& reason);

// Creates the hidden file in the target's directory; its descriptor, or an invalid one with
// the reason.
UniqueFd createStaging(OutputFile& output, std::string& reason);

// Puts the hidden file, already on the disk, in place and makes the rename itself durable.
// False with the reason; the hidden file is then removed.
bool commitOutput(OutputFile& output, std::string& reason);

// Removes the hidden file, if any.
void discardOutput(OutputFile& output);

}  // namespace torval
