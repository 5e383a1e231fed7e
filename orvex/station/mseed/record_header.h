// Reading miniSEED 2 record headers. Two readers of one record length:
//
// - describeRecord goes through libmseed, which checks the whole record: for records taken into
//   the ring (the packer's own, read back, and the archive's at start);
// - readRecordHeader reads the fixed header and blockettes 100 (actual rate), 1000 (record
//   length) and 1001 (microseconds) directly, decoding no samples and allocating nothing: for
//   scanning day files record by record. The tests hold it against libmseed's reading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "station/common/timed_block.h"
#include "station/mseed/record.h"

namespace orvex::station {

// Every record the station writes and reads: 512 bytes.
inline constexpr int kRecordLength = 512;

// Reads the header of one record: codes, times, count, rate and the header's sequence number
// (in `sequence`). False when the bytes are not a whole, valid miniSEED record.
bool describeRecord(const uint8_t* bytes, size_t length, Record& record);

struct RecordHeader {
    StreamId id;
    int64_t startMicros = 0;  // first sample
    int64_t endMicros = 0;    // last sample
    int sampleCount = 0;
    double sampleRate = 0;
};

// Parses one record's header (no samples decoded). False when it is not a miniSEED record of
// kRecordLength bytes. `previous`, when given, is the record read into `header` before: when its
// stream codes are the same bytes, the codes in `header` are kept instead of read again.
bool readRecordHeader(const uint8_t* bytes, size_t length, RecordHeader& header,
                      const uint8_t* previous = nullptr);

}  // namespace orvex::station
