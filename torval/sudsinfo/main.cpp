// sudsinfo: lists the structures of SUDS files and the fields of those the converter writes.
#include <cstdio>
#include <string>

#include "standard_fds.h"
#include "sudsinfo/sudsinfo.h"

int main(int argc, char** argv) {
    if (!torval::openStandardDescriptors()) return 1;
    if (argc < 2) {
        std::fputs("Usage: sudsinfo FILE...\n", stderr);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (sudsinfo::describeSudsFile(argv[i]) != 0) return 1;
    }
    return 0;
}
