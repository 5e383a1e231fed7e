// torval: converts KR70 recorder files into demultiplexed SUDS files.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "standard_fds.h"

int main(int argc, char** argv) {
    if (!torval::openStandardDescriptors()) return 1;
    // A console that has gone (a pipe whose reader left) or an output beyond the file size
    // limit is a failed write, told and handled where it happens, not the end of the program
    // halfway through a file.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = torval::runTorval(arguments);
    // The console lines are not the conversion: losing them changes no exit status, but the
    // loss is told.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        std::fputs("WARNING: Some console lines could not be written to standard output\n", stderr);
    return status;
}
