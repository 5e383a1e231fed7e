// One miniSEED record as the station passes it around: the bytes as written to the archive and
// sent to clients, with the few facts servers need to select and resume without parsing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::station {

// Times are UTC microseconds since 1970.
struct Record {
    std::string network;      // e.g. "XX"
    std::string station;      // e.g. "ORVX"
    std::string location;     // may be empty
    std::string channel;      // e.g. "EHZ"
    int64_t startMicros = 0;  // first sample
    int64_t endMicros = 0;    // last sample
    int sampleCount = 0;
    double sampleRate = 0;
    uint64_t sequence = 0;       // the station's sequence number, set by the ring
    std::vector<uint8_t> bytes;  // one whole miniSEED 2 record (512 bytes)
};
using RecordPtr = std::shared_ptr<const Record>;

// "NET_STA", the key of a station's sequence numbers.
inline std::string stationKey(const std::string& network, const std::string& station) {
    return network + "_" + station;
}

}  // namespace orvex::station
