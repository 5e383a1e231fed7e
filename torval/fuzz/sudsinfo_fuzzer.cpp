// Fuzz target: the SUDS reader of sudsinfo on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sudsinfo/sudsinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string copy(reinterpret_cast<const char*>(data), size);
    std::FILE* file = ::fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr) return 0;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    std::string error;
    bool ok = sudsinfo::describeSudsStream(file, "fuzz", sink, error);
    std::fclose(file);
    // Every refusal explains itself.
    if (!ok && error.rfind("ERROR: ", 0) != 0) std::abort();
    return 0;
}
