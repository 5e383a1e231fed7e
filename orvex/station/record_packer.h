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

#include "station/record.h"
#include "station/timed_block.h"

namespace orvex::station {

inline constexpr int kRecordLength = 512;

// The 6-digit sequence number a record of station sequence `sequence` carries.
int headerSequence(uint64_t sequence);

// Records of `block`, oldest first; the first gets station sequence `firstSequence` and each
// next one the following number (the ring assigns the same numbers when they are appended).
// Returns false with `error` set when libmseed refuses.
bool packBlock(const TimedBlock& block, uint64_t firstSequence, std::vector<Record>& records,
               std::string& error);

// Reads the header of one record: codes, times, count, rate and the header's sequence number
// (in `sequence`). False when the bytes are not a whole, valid miniSEED record.
bool describeRecord(const uint8_t* bytes, size_t length, Record& record);

}  // namespace orvex::station
