// What the station reports about itself (status page, logs): written by the acquisition side
// and the servers, read by the HTTP server. Every field is guarded by the one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "station/common/acquisition_state.h"
#include "station/common/timed_block.h"

namespace orvex::station {

// A stream's data in the archive: its first and last sample and the rate of its newest record.
struct StreamSpan {
    StreamId id;
    double sampleRate = 0;
    int64_t oldestMicros = 0;
    int64_t newestMicros = 0;
};

// The archive as the station's worker last saw it.
struct ArchiveStatus {
    std::string state = "off";  // "off" (no archive), "writing", "failing"
    std::string path;           // the day file last written to; the folder before the first
    uint64_t recordsWritten = 0;
    std::string lastError;  // the last failure or trouble found (a file moved aside, made again)
    int64_t lastErrorMicros = 0;
    uint64_t filesMovedAside = 0;
    std::string lastMovedAside;
    uint64_t filesRecreated = 0;
    std::string sequenceError;     // the sequence file cannot be written: why; empty when it can
    uint64_t recordsWithheld = 0;  // kept from clients for want of a lasting sequence number
};

// The station's time: the host's clock and the fit of the recorder's clock to it.
struct TimeStatus {
    bool known = false;           // the host's clock state was read
    std::string source = "host";  // "NTP" when a discipline keeps the host's clock
    bool synchronised = false;
    int64_t hostErrorMicros = 0;  // the host's estimated error
    bool fitted = false;          // the recorder's clock is fitted
    bool settled = false;
    double nominalRate = 0;   // samples per second of the settings
    double measuredRate = 0;  // of the recorder, as the host's clock sees it
    double ppm = 0;           // measuredRate against nominalRate
    int64_t residualMicros = 0;
    int64_t correctionMicros = 0;  // --time-correction
};

struct StationStatus {
    mutable std::mutex mutex;
    AcquisitionState acquisition;  // the state reported (acquisition_state.h)
    std::string lastError;         // why the last live trace ended, if it failed
    int64_t retryMicros = 0;       // when the next attempt is due while retrying
    int64_t lastSampleMicros = 0;  // time of the newest sample placed
    uint64_t recordsWritten = 0;
    int seedlinkClients = 0;
    int httpClients = 0;
    ArchiveStatus archive;
    // The station's own streams in the archive when it started; the ring has what came since.
    std::vector<StreamSpan> archived;
    TimeStatus time;
};

}  // namespace orvex::station
