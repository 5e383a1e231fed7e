// The availability service over the archive and the ring: the time spans of continuous data of
// each stream (query) or each stream's earliest and latest sample with its count of spans
// (extent). Both read every record header of the window, so a window is bounded like
// dataselect's, open ends taking the data's own extent.
#pragma once

#include <cstdint>
#include <string>

#include "station/fdsn/fdsn_request.h"
#include "station/ring/record_ring.h"

namespace orvex::station {

struct AvailabilityAnswer {
    bool empty = true;
    std::string error;  // set when the window is too large (413)
    std::string contentType;
    std::string body;
};

// Spans are continuous while each record starts within half a sample period (plus
// `mergeGapSeconds`) of where the previous one's next sample was due, at the same rate (within
// kSampleRateTolerance; any rate with merge=samplerate; a record that overlaps the span joins it
// with merge=overlap); they are trimmed to the request's window. Times are first and last
// sample. A span's latest update is the last change of the day files it was read from, or for
// records only the ring holds the time of their last sample (the ring has a record once its last
// sample has come). A source, one row of extent, is a stream's spans of one rate (of any rate
// with merge=samplerate); every record is of quality D and open.
AvailabilityAnswer answerAvailability(const AvailabilityRequest& request, bool extent,
                                      const std::string& archiveRoot, const RecordRing* ring,
                                      const DataselectLimits& limits, int64_t nowMicros);

}  // namespace orvex::station
