// One event found by the trigger: what events.csv, the log, the hook and the HTTP list show.
#pragma once

#include <cstdint>

#include "station/common/timed_block.h"

namespace orvex::station {

struct TriggerEvent {
    StreamId stream;
    int64_t startMicros = 0;  // time of the first sample whose ratio rose above ON
    int64_t endMicros = 0;    // time of the first sample whose ratio fell below OFF
    double peakRatio = 0;     // highest STA/LTA ratio from start to end
    // Highest absolute amplitude from start to end, in counts: of the samples the trigger
    // works on (band-passed when a band is set, rounded).
    int64_t peakCounts = 0;
    // The event was still on when its segment ended (a gap, a new segment or the end of the
    // run): it ends at the segment's last sample.
    bool cutShort = false;
};

}  // namespace orvex::station
