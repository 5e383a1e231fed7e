// Output files built beside their final names: a conversion writes into a file of its own in
// the output's directory (unnamed where the file system allows, otherwise a hidden
// `.torval-XXXXXX`) and puts it in place only once it is complete and on the disk, so that a
// failed or interrupted run leaves whatever was there before and no partial file, console
// text sent to the final name cannot mix with the file, and two runs writing the same names
// leave one run's files whole. The outputs of one conversion are put in place together.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
    std::string staging;    // the hidden file being written, while it has a name
    UniqueFd unnamed;       // the file being written while it has no name yet
};

// Checks that `shown` can take an output before anything is written: a regular file that may
// be written and replaced, or a name that is free. False, with the reason in `reason`, for a
// directory, a FIFO or another special file, a name too long for the system, a missing
// directory on the way, a symbolic link that leads nowhere, a symbolic link the system's
// protected-links rule would not follow (one of another user in a sticky world-writable
// directory, unless the directory's owner made it), a file that may not be written, or a
// file of another user in a sticky directory (which only its owner or the directory's owner
// may replace).
bool prepareOutput(const std::string& shown, OutputFile& output, std::string& reason);

// Creates the file being written in the target's directory; its descriptor, or an invalid
// one with the reason. The first call makes every signal that would end the program quietly
// remove the files being written first.
UniqueFd createStaging(OutputFile& output, std::string& reason);

// Puts the files being written (already on the disk) in place, all or none as far as the file
// system allows: a file replaced is swapped with the new one, so that it can be swapped back
// when a later output of the list cannot be put in place. Runs that put the same names in
// place take turns (a lock on each directory for the time of the renames), so that the
// outputs of one run never meet those of another. Signals that end the program wait until
// it is done. False with the output that failed in `failed` and the reason in `reason`;
// the files being written are then removed and every name holds what it held before.
bool commitOutputs(const std::vector<OutputFile*>& outputs, std::string& failed,
                   std::string& reason);

// Removes the file being written, if any.
void discardOutput(OutputFile& output);

}  // namespace torval
