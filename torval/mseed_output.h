// The miniSEED output: the three channels of a recording as SEED 2.4 data records, Steim-2
// compressed, packed block by block as the sample pass goes.
#pragma once

#include <cstdint>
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
// block can be packed at the same time; the packed records wait in one of two slots per
// channel (one per block of the sample pass) until they are written, channel by channel.
struct MseedOutput {
    std::string path;
    UniqueFd fd;
    MSTrace_s* traces[kChannels] = {};
    MSRecord_s* templates[kChannels] = {};
    std::vector<char> records[kChannels][2];
    int64_t recordCount = 0;
    std::string error;  // the message of the last failure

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

// Adds `count` little-endian 16-bit samples to `channel` and packs every full record into
// the channel's slot `slot`; with `flush` the rest goes into a last, shorter record. Safe to
// call for different channels at the same time.
bool packMseedChannel(MseedOutput& output, int channel, const uint8_t* samples, int64_t count,
                      int slot, bool flush);

// Writes the records waiting in slot `slot`, channel 1's first, and empties the slot. False,
// with the message in `output.error`, when the file cannot be written.
bool writeMseedRecords(MseedOutput& output, int slot);

// Frees the channel streams and closes the file.
void closeMseedOutput(MseedOutput& output);

}  // namespace torval
