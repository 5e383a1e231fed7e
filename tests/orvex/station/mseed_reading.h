// Reads miniSEED back with libmseed for the station's tests, independently of the station's
// own record reader: every record's codes, start time, rate and decoded samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::station::testing {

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

// A temporary folder removed at the end of its scope.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

}  // namespace orvex::station::testing
