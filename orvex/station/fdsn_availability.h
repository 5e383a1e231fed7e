// The availability service over the archive and the ring: the time spans of continuous data of
// each stream (query) or each stream's earliest and latest sample with its count of spans
// (extent). Both read every record header of the window, so a window is bounded like
// dataselect's, open ends taking the data's own extent.
#pragma once

#include <cstdint>
#include <string>

#include "station/fdsn_request.h"
#include "station/record_ring.h"

namespace orvex::station {

struct AvailabilityAnswer {
    bool empty = true;
    std::string error;  // set when the window is too large (413)
    std::string contentType;
    std::string body;
};

// Spans are continuous while each record starts within half a sample period (plus
// `mergeGapSeconds`) of where the previous one's next sample was due, at the same rate; they are
// trimmed to the request's window. Times are first and last sample.
AvailabilityAnswer answerAvailability(const AvailabilityRequest& request, bool extent,
                                      const std::string& archiveRoot, const RecordRing* ring,
                                      const DataselectLimits& limits, int64_t nowMicros);

}  // namespace orvex::station
