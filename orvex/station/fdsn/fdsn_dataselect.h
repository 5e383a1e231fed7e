// The dataselect answer: which whole records of the archive and the ring a selection gets, and
// their bytes read out in bounded chunks. A record is sent whole when any of its samples lies
// in a line's window [start, end] (both inclusive); records are never trimmed, as the service
// returns them. Streams come in code order, each in time order, each record once: the ring adds
// only records that start after the newest archived record of their stream. With
// `minimumLengthSeconds` or `longestOnly` only the continuous runs of these records that last as
// long, or each stream's longest, are sent (a run: records at one rate, each starting where the
// one before it ends, within half a sample period).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/fdsn/fdsn_request.h"
#include "station/ring/record_ring.h"

namespace orvex::station {

// A run of consecutive records of one day file, or one record of the ring.
struct DataPiece {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    RecordPtr record;  // set for a ring record (then path is empty)
};

struct DataselectPlan {
    std::vector<DataPiece> pieces;
    uint64_t totalBytes = 0;
};

DataselectPlan planDataselect(const DataselectRequest& request, const std::string& archiveRoot,
                              const RecordRing* ring);

struct PlanCursor {
    size_t piece = 0;
    uint64_t offset = 0;  // within the piece
};
// Appends at most `maxBytes` of the plan from `cursor` to `out` and advances the cursor.
// False when a file could not be read (the answer is then cut short).
bool readPlanChunk(const DataselectPlan& plan, PlanCursor& cursor, size_t maxBytes,
                   std::vector<uint8_t>& out);
inline bool planDone(const DataselectPlan& plan, const PlanCursor& cursor) {
    return cursor.piece >= plan.pieces.size();
}

bool streamSelected(const StreamSelection& line, const std::string& network,
                    const std::string& station, const std::string& location,
                    const std::string& channel);

}  // namespace orvex::station
