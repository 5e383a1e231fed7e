// Fuzz target: the whole conversion of one recorder file (header reader, station structures,
// traces, miniSEED records) on arbitrary bytes. The first byte selects the console switches
// and the miniSEED output; the rest is the file. A successful conversion must have written
// exactly 528 + 6 N bytes of SUDS and, when asked for and the recording's station code and
// times allow it, miniSEED records that hold every sample of the three channels in order.
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "driver.h"
#include "recorder.h"
#include "suds/suds_file.h"

namespace {

std::string scratch;

bool writeAll(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

std::vector<char> readAll(const std::string& path) {
    std::vector<char> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// Every record unpacks, and the channels' samples are the file's 16-bit words in order.
void checkMseed(const std::string& path, const uint8_t* file, int64_t frames) {
    std::vector<char> bytes = readAll(path);
    if (bytes.size() % torval::kMseedRecordLength != 0) std::abort();
    int64_t next[torval::kChannels] = {};
    for (std::size_t at = 0; at < bytes.size(); at += torval::kMseedRecordLength) {
        MSRecord* record = nullptr;
        if (msr_unpack(bytes.data() + at, torval::kMseedRecordLength, &record, 1, 0) != MS_NOERROR)
            std::abort();
        int channel = 0;
        while (channel < torval::kChannels &&
               std::strcmp(record->channel, torval::kMseedChannelCodes[channel]) != 0)
            ++channel;
        if (channel == torval::kChannels || record->sampletype != 'i') std::abort();
        const auto* values = static_cast<const int32_t*>(record->datasamples);
        for (int64_t i = 0; i < record->numsamples; ++i, ++next[channel]) {
            if (next[channel] >= frames) std::abort();
            const uint8_t* word =
                file + torval::kHeaderSize + torval::kFrameSize * next[channel] + 2 * channel;
            auto expected = static_cast<int16_t>(static_cast<uint16_t>(word[0] | word[1] << 8));
            if (values[i] != expected) std::abort();
        }
        msr_free(&record);
    }
    for (int64_t count : next)
        if (count != frames) std::abort();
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
    const std::string mseed = output + torval::kMseedSuffix;
    if (!writeAll(input, data + 1, size - 1)) std::abort();
    ::unlink(output.c_str());
    ::unlink(mseed.c_str());

    torval::ConverterState state;
    state.verbose = (data[0] & 1) != 0;
    state.showStartTime = (data[0] & 2) != 0;
    state.writeMseed = (data[0] & 4) != 0;
    int result = torval::convertFile(state, input, output);

    struct stat info {};
    const auto fileLength = static_cast<int64_t>(size - 1);
    const bool sudsInput = suds::beginsWithStructTag(std::span<const uint8_t>(data + 1, size - 1));
    if (fileLength < torval::kHeaderSize || sudsInput) {
        if (result != 1 || ::stat(output.c_str(), &info) == 0 || ::stat(mseed.c_str(), &info) == 0)
            std::abort();
    } else {
        if (result != 0 || ::stat(output.c_str(), &info) != 0) std::abort();
        const int64_t frames = torval::frameCount(fileLength);
        if (info.st_size != 528 + 6 * frames) std::abort();
        // A station code or times that miniSEED cannot carry give no miniSEED file.
        std::string code;
        const bool mseedPossible = torval::mseedStationCode(state.header.station, code) &&
                                   torval::mseedTimesFit(state.header.startTime, frames);
        if (state.writeMseed && mseedPossible) {
            checkMseed(mseed, data + 1, frames);
        } else if (::stat(mseed.c_str(), &info) == 0) {
            std::abort();
        }
    }
    return 0;
}
