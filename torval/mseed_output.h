// The miniSEED output: the three channels of a recording as SEED 2.4 data records, Steim-2
// compressed, packed block by block as the sample pass goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "recorder_header.h"
#include "unique_fd.h"

struct MSTrace_s;
struct MSRecord_s;

namespace torval {

constexpr int kMseedRecordLength = 4096;
constexpr const char* kDefaultNetworkCode = "XX";
// Channel codes of the vertical, north and east components.
constexpr const char* kMseedChannelCodes[kChannels] = {"EHZ", "EHN", "EHE"};

// One open miniSEED file. Each channel has its own stream state, so the three channels of a
// block can be packed at the same time. Their records are written in turns, channel 1's
// records of a block first, then channel 2's and channel 3's, so the file's layout does not
// depend on which packer finishes first.
struct MseedOutput {
    std::string path;
    UniqueFd fd;
    MSTrace_s* traces[kChannels] = {};
    MSRecord_s* templates[kChannels] = {};
    std::vector<char> records[kChannels];  // packed and not yet written
    int64_t packs[kChannels] = {};         // packMseedChannel calls per channel

    std::mutex turnLock;
    std::condition_variable turnChanged;
    int64_t turn = 0;        // writes done: the next is channel turn % 3's
    bool abandoned = false;  // a channel failed: no more writes
    int64_t recordCount = 0;
    std::string error;  // the message of the failure

    MseedOutput() = default;
    MseedOutput(const MseedOutput&) = delete;
    MseedOutput& operator=(const MseedOutput&) = delete;
    ~MseedOutput();
};

bool isOpen(const MseedOutput& output);

// The FDSN network code as given to "/N": one or two letters or digits, upper-cased. False
// for any other form.
bool parseNetworkCode(const std::string& text, std::string& code);

// Creates the file at `path` and sets up the channel streams of station `station` (blanks
// trimmed, empty location code) starting at `startTime` (seconds since 1970). False, with
// the message in `output.error`, when the file cannot be created.
bool openMseedOutput(MseedOutput& output, const std::string& path, const std::string& network,
                     const std::string& station, double startTime);

// Adds `count` little-endian 16-bit samples to `channel`, packs every full record (with
// `flush` the rest too, into a last, shorter record) and writes them in the channel's turn.
// Safe to call for different channels at the same time, as long as each channel is called
// as often as the others. False when packing or writing failed (the message of a write
// failure in `output.error`); the other channels' calls then fail too.
bool packMseedChannel(MseedOutput& output, int channel, const uint8_t* samples, int64_t count,
                      bool flush);

// Frees the channel streams and closes the file.
void closeMseedOutput(MseedOutput& output);

}  // namespace torval
