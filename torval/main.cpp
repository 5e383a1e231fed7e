// torval: converts KR70 recorder files into demultiplexed SUDS files.
#include <string>
#include <vector>

#include "driver.h"
#include "standard_fds.h"

int main(int argc, char** argv) {
    if (!torval::openStandardDescriptors()) return 1;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return torval::runTorval(arguments);
}
