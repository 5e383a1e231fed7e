// Packs a stream's placed samples into 512-byte Steim-2 miniSEED 2 records (libmseed 2).
// Every block is packed whole: the record that its last samples only partly fill is written
// anyway, so that nothing waits in memory for the next update (a killed program loses at most
// the block being packed). Records never cross midnight UTC, and a block that starts a new
// segment starts a new record, since nothing is carried from one block to the next.
//
// Each record carries a blockette 1001, so that sample times keep their microseconds, and
// in its header the station's sequence number folded into SEED's 1..999999.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/common/timed_block.h"
#include "station/mseed/record.h"

namespace orvex::station {

// The 6-digit sequence number a record of station sequence `sequence` carries.
int headerSequence(uint64_t sequence);

// Records of `block`, oldest first; the first gets station sequence `firstSequence` and each
// next one the following number (the ring assigns the same numbers when they are appended).
// Returns false with `error` set when libmseed refuses.
bool packBlock(const TimedBlock& block, uint64_t firstSequence, std::vector<Record>& records,
               std::string& error);

// `text` as ASCII log records (512 bytes, sequence number 1) of the given codes, each stamped
// `startMicros`: the form SeedLink 3.1 carries its INFO documents in.
std::vector<std::string> packTextRecords(const std::string& network, const std::string& station,
                                         const std::string& channel, int64_t startMicros,
                                         const std::string& text);

}  // namespace orvex::station
