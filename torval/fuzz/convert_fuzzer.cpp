// Fuzz target: the whole conversion of one recorder file (header reader, station structures,
// traces) on arbitrary bytes. The first byte selects the console switches; the rest is the
// file. A successful conversion must have written exactly 528 + 6 N bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "recorder.h"

namespace {

std::string scratch;

bool writeAll(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/torval-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    scratch = pattern;
    // The converter's console lines are not of interest here (its stderr lines are silenced
    // with -close_fd_mask=3, which keeps libFuzzer's own reports).
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input = scratch + "/in.wvm";
    const std::string output = scratch + "/sin.wvm";
    if (!writeAll(input, data + 1, size - 1)) std::abort();
    ::unlink(output.c_str());

    torval::ConverterState state;
    state.verbose = (data[0] & 1) != 0;
    state.showStartTime = (data[0] & 2) != 0;
    int result = torval::convertFile(state, input, output);

    struct stat info {};
    const auto fileLength = static_cast<int64_t>(size - 1);
    if (fileLength < torval::kHeaderSize) {
        if (result != 1 || ::stat(output.c_str(), &info) == 0) std::abort();
    } else {
        if (result != 0 || ::stat(output.c_str(), &info) != 0) std::abort();
        if (info.st_size != 528 + 6 * torval::frameCount(fileLength)) std::abort();
    }
    return 0;
}
