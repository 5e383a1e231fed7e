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

namespace torval {

constexpr int kMseedRecordLength = 4096;
constexpr const char* kDefaultNetworkCode = "XX";
// Channel codes of the vertical, north and east components.
constexpr const char* kMseedChannelCodes[kChannels] = {"EHZ", "EHN", "EHE"};

// Blocks of the sample pass whose records may be packed at the same time, per channel.
constexpr int kMseedBlocksInFlight = 2;

// One open miniSEED file. Each block of the sample pass is packed on its own, channel by
// channel, into records that end with the block (its last record per channel is shorter), so
// that the three channels of a block, and consecutive blocks, can be packed at the same
// time. The records are written in turns, the blocks in order and in each block channel 1's
// records first, then channel 2's and channel 3's, so the file's layout does not depend on
// which packer finishes first; their sequence numbers are set as they are written.
struct MseedOutput {
    std::string path;
    UniqueFd fd;
    std::string network;
    std::string station;
    int64_t startTime = 0;  // of the first sample, in libmseed's time unit
    // Packed and not yet written, per block in flight and channel.
    std::vector<char> records[kMseedBlocksInFlight][kChannels];

    std::mutex turnLock;
    std::condition_variable turnChanged;
    int64_t turn = 0;        // writes done: the next is block turn / 3, channel turn % 3
    bool abandoned = false;  // a block failed: no more writes
    int32_t nextSequence[kChannels] = {};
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

// The station code a miniSEED file can carry: `station` without the blanks and line end
// around it, when that is 1 to 5 ASCII letters or digits. False for anything else (an
// empty code, inner blanks, dots, underscores, control or non-ASCII characters), which
// would make the records' source ids unreadable or ambiguous.
bool mseedStationCode(const std::string& station, std::string& code);

// The years whose times a record header may hold: libmseed's readers take the byte order of
// a record from its year and accept only these.
constexpr int kMseedFirstYear = 1900;
constexpr int kMseedLastYear = 2100;

// True when every sample of a recording of `frames` frames from `startTime` (seconds since
// 1970) falls within kMseedFirstYear to kMseedLastYear.
bool mseedTimesFit(double startTime, int64_t frames);

// The time of the last sample of such a recording (that of the first when it has none).
double mseedLastSampleTime(double startTime, int64_t frames);

// Starts the miniSEED file on `file`, a file just created and opened for writing, which
// messages call `path`; for station `station` (blanks trimmed, empty location code)
// starting at `startTime` (seconds since 1970).
void openMseedOutput(MseedOutput& output, UniqueFd file, const std::string& path,
                     const std::string& network, const std::string& station, double startTime);

// Pushes the records written to the disk. False, with the message in `output.error`, when
// that fails.
bool syncMseedOutput(MseedOutput& output);

// Packs block `block` (the sample pass's count, from 0) of `channel`: `count` little-endian
// 16-bit samples from frame `firstFrame` on, into records of their own, and writes them in
// their turn. Each block must be packed for every channel, and a channel's block only once
// the one kMseedBlocksInFlight before it is packed; within that, calls may run at the same
// time. False when packing or writing failed (the message of a write failure in
// `output.error`); every call waiting for its turn then fails too.
bool packMseedBlock(MseedOutput& output, int channel, int64_t block, int64_t firstFrame,
                    const uint8_t* samples, int64_t count);

// Closes the file.
void closeMseedOutput(MseedOutput& output);

}  // namespace torval
