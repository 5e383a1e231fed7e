// torval: converts KR70 recorder files into demultiplexed SUDS files.
#include <string>
#include <vector>

#include "driver.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return torval::runTorval(arguments);
}
