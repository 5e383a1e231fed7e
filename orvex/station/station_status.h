// What the station reports about itself (status page, logs): written by the acquisition side
// and the servers, read by the HTTP server. Every field is guarded by the one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace orvex::station {

struct StationStatus {
    mutable std::mutex mutex;
    std::string state = "stopped";  // "acquiring", "retrying", "stopped"
    std::string lastError;          // why the last live trace ended, if it failed
    int64_t retryMicros = 0;        // when the next attempt is due while retrying
    int64_t lastSampleMicros = 0;   // time of the newest sample placed
    uint64_t recordsWritten = 0;
    int seedlinkClients = 0;
    int httpClients = 0;
};

}  // namespace orvex::station
