// Records for the station's tests, made and read back with libmseed on their own, apart from
// the station's packer and header reader: one record of a ramp, a signal packed into many
// records, day files written by hand, and every record or sample decoded again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station/mseed/record.h"
#include "station/ring/record_ring.h"

namespace orvex::station::test {

// One 512-byte Steim-2 record of `count` samples first, first + 1, ... starting at `startMicros`.
Record makeRecord(const std::string& network, const std::string& station,
                  const std::string& location, const std::string& channel, int64_t startMicros,
                  double rate, int32_t first, int count);

// The same with a blockette 100 that carries `rate` as measured (a few millionths off the
// nominal rate, which is all the fixed header's factor and multiplier hold).
Record makeMeasuredRateRecord(const std::string& network, const std::string& station,
                              const std::string& location, const std::string& channel,
                              int64_t startMicros, double rate, int32_t first, int count);

// Names a station's streams EHZ, EHN and EHE in a ring, as the station does at start: a ring
// without them knows no station, and STATION requests for it are refused.
void declareStation(RecordRing& ring, const std::string& network = "XX",
                    const std::string& station = "ORVX");

// The test signal: a value that tells a sample's index, so that a missing, repeated or shifted
// sample shows.
int32_t sampleValue(int64_t index);

// Packs samples [firstIndex, firstIndex + count) of the test signal (or of `value`), sample n
// at t0 + n / rate, into 512-byte Steim-2 records.
std::vector<Record> packRecords(const std::string& network, const std::string& station,
                                const std::string& location, const std::string& channel,
                                double rate, int64_t t0Micros, int64_t firstIndex, int64_t count,
                                int32_t (*value)(int64_t) = sampleValue, int byteOrder = 1);

// Appends records to their SDS day files under `root`.
void writeArchive(const std::string& root, const std::vector<Record>& records);

// Microseconds of an FDSN time text ("2026-03-01T23:30:00"); throws on a bad one.
int64_t micros(const std::string& fdsnTime);

// A record as a reader sees it after libmseed has parsed it.
struct ParsedRecord {
    std::string network, station, location, channel;
    int64_t startMicros = 0;
    std::vector<int32_t> samples;
    std::string text;  // ASCII payload (INFO records)
};
std::optional<ParsedRecord> parseRecord(const std::string& bytes);

struct DecodedRecord {
    std::string network, station, location, channel;
    int64_t startMicros = 0;
    double sampleRate = 0;
    int sequence = 0;
    int encoding = 0;
    int length = 0;
    std::vector<int32_t> samples;
};
// Every record of `bytes` (records of 512 bytes); a record libmseed cannot unpack fails the
// calling test.
std::vector<DecodedRecord> decodeRecords(const std::vector<uint8_t>& bytes);
std::vector<DecodedRecord> decodeFile(const std::filesystem::path& path);

struct DecodedSample {
    int64_t micros;
    int32_t value;
};
// Every sample of a byte string of miniSEED records, per "NET_STA_LOC_CHA", in the order sent;
// `recordSpans` gets each record's first and last sample time.
std::map<std::string, std::vector<DecodedSample>> decodeMiniseed(
    const std::string& bytes, std::vector<std::pair<int64_t, int64_t>>* recordSpans = nullptr);

}  // namespace orvex::station::test
