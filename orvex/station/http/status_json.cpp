#include "station/common/json_text.h"
#include "station/common/utc_time.h"
#include "station/http/http_parts.h"

namespace orvex::station {

namespace {

// A time in the status document: null when there is none.
std::string jsonTime(int64_t micros) {
    return micros == 0 ? "null" : jsonString(isoTime(micros));
}

// "archive":{"state":"writing","path":"...","recordsWritten":12,"lastError":"","lastErrorTime":null,
//   "filesMovedAside":0,"lastMovedAside":null,"filesRecreated":0,"sequenceError":"",
//   "recordsWithheld":0}
std::string archiveJson(const ArchiveStatus& a) {
    std::string out = "\"archive\":{\"state\":" + jsonString(a.state);
    out += ",\"path\":" + (a.path.empty() ? std::string("null") : jsonString(a.path));
    out += ",\"recordsWritten\":" + std::to_string(a.recordsWritten);
    out += ",\"lastError\":" + jsonString(a.lastError);
    out += ",\"lastErrorTime\":" + jsonTime(a.lastErrorMicros);
    out += ",\"filesMovedAside\":" + std::to_string(a.filesMovedAside);
    out += ",\"lastMovedAside\":" +
           (a.lastMovedAside.empty() ? std::string("null") : jsonString(a.lastMovedAside));
    out += ",\"filesRecreated\":" + std::to_string(a.filesRecreated);
    out += ",\"sequenceError\":" + jsonString(a.sequenceError);
    out += ",\"recordsWithheld\":" + std::to_string(a.recordsWithheld) + "}";
    return out;
}

}  // namespace

std::string statusJson(const HttpConfig& c, const RecordRing& ring, const StationStatus& status,
                       int64_t nowMicros) {
    std::string out = "{";
    out += "\"network\":" + jsonString(c.station.network);
    out += ",\"station\":" + jsonString(c.station.station);
    out += ",\"streams\":" + recordedStreamsJson(c, ring, status);
    out += ",\"latitude\":" + std::to_string(c.station.latitude);
    out += ",\"longitude\":" + std::to_string(c.station.longitude);
    out += ",\"elevation\":" + std::to_string(c.station.elevation);
    out += ",\"site\":" +
           jsonString(c.station.siteName.empty() ? c.station.station : c.station.siteName);
    out += "," + acquisitionJson(status, nowMicros);
    {
        std::lock_guard lock(status.mutex);
        const StationStatus& s = status;
        out += ",\"lastError\":" + jsonString(s.lastError);
        out += ",\"lastSample\":" + jsonTime(s.lastSampleMicros);
        out += ",\"recordsWritten\":" + std::to_string(s.recordsWritten);
        out += ",\"clients\":{\"seedlink\":" + std::to_string(s.seedlinkClients) +
               ",\"http\":" + std::to_string(s.httpClients) + "}";
        out += "," + archiveJson(s.archive);
    }
    out += ",\"now\":" + jsonTime(nowMicros) + "}\n";
    return out;
}

}  // namespace orvex::station
