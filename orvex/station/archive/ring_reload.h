// The ring of recent records filled again from the archive at start: each record read back
// from its day file gets the full sequence number clients saw (unfolded from the six digits in
// its header against the saved state), so that a client resumes across a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "station/common/timed_block.h"
#include "station/ring/record_ring.h"
#include "station/ring/sequence_state.h"

namespace orvex::station {

// Loads into `ring` the archive's records of the streams `wanted` accepts that end after
// `fromMicros`, each with its unfolded sequence number, in sequence order, and sets each
// station's next number past both the records and `state`. Returns the number of records.
size_t reloadRing(RecordRing& ring, const std::string& archiveDir,
                  const std::function<bool(const StreamId&)>& wanted, int64_t fromMicros,
                  const SequenceState& state);

}  // namespace orvex::station
