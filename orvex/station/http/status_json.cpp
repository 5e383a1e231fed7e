/*
 * Builds the station's status document as JSON, joined up by hand from fragments. statusJson takes
 * identity and position from the configuration, streams and acquisition state from two helpers
 * that lock the status themselves, and the rest under a lock of its own. As the lock is taken more
 * than once, different parts of the document can reflect slightly different moments.
 */
#include <cstdio>

#include "station/common/json_text.h"
#include "station/common/utc_time.h"
#include "station/http/http_parts.h"

namespace orvex::station {

namespace {

// A time in the status document: null when there is none.
std::string jsonTime(int64_t micros) {
    // Zero stands for "no time", so the epoch itself cannot be reported.
    return micros == 0 ? "null" : jsonString(isoTime(micros));
}

// "archive":{"state":"writing","path":"...","recordsWritten":12,"lastError":"","lastErrorTime":null,
//   "filesMovedAside":0,"lastMovedAside":null,"filesRecreated":0,"sequenceError":"",
//   "recordsWithheld":0}
std::string archiveJson(const ArchiveStatus& a) {
    std::string out = "\"archive\":{\"state\":" + jsonString(a.state);
    // A missing path becomes null, whereas lastError and sequenceError remain strings when empty;
    // readers have to test them differently.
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

// Fixed-point text rounded to the given decimals: number(1.23456, 3) gives "1.235". The buffer has
// room for 47 characters and the terminator.
std::string number(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The station's time: the host's clock and the recorder's as fitted to it (null before a fit).
std::string timeJson(const TimeStatus& t) {
    std::string out = "\"time\":{\"source\":" + jsonString(t.source);
    out += ",\"synchronised\":" + std::string(t.synchronised ? "true" : "false");
    // Dividing by 1000.0 rather than 1000 keeps the fraction of a millisecond: 1234 microseconds
    // become 1.234.
    out += ",\"hostErrorMs\":" + (t.known ? number(t.hostErrorMicros / 1000.0, 3) : "null");
    out += ",\"fitted\":" + std::string(t.fitted ? "true" : "false");
    out += ",\"settled\":" + std::string(t.settled ? "true" : "false");
    out += ",\"nominalRate\":" + (t.nominalRate > 0 ? number(t.nominalRate, 0) : "null");
    // The values that come from the fit are null until there is one, so a reader does not take a
    // default for a measurement.
    out += ",\"recorderRate\":" + (t.fitted ? number(t.measuredRate, 6) : "null");
    out += ",\"recorderPpm\":" + (t.fitted ? number(t.ppm, 1) : "null");
    out += ",\"residualMs\":" + (t.fitted ? number(t.residualMicros / 1000.0, 3) : "null");
    // Written whether or not there is a fit; 250000 microseconds become 0.2500.
    out += ",\"correctionSeconds\":" + number(t.correctionMicros / 1e6, 4) + "}";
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
    // The helper returns bare members without braces or a leading comma, so the comma is added
    // here.
    out += "," + acquisitionJson(status, nowMicros);
    {
        // Locked only now, because recordedStreamsJson and acquisitionJson each lock this mutex
        // themselves and have to be called without it held.
        std::lock_guard lock(status.mutex);
        const StationStatus& s = status;
        out += ",\"lastError\":" + jsonString(s.lastError);
        out += ",\"lastSample\":" + jsonTime(s.lastSampleMicros);
        out += ",\"recordsWritten\":" + std::to_string(s.recordsWritten);
        out += ",\"clients\":{\"seedlink\":" + std::to_string(s.seedlinkClients) +
               ",\"http\":" + std::to_string(s.httpClients) + "}";
        out += "," + archiveJson(s.archive);
        out += "," + timeJson(s.time);
    }
    out += ",\"now\":" + jsonTime(nowMicros) + "}\n";
    return out;
}

}  // namespace orvex::station
