// The parameters of the FDSN web service requests (dataselect, station, availability) as plain
// values: query strings and POST bodies in, a selection or a plain-text error out. No I/O, so
// every malformed request can be checked without a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::station {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Splits "a=1&b=2" into decoded pairs ('+' is a space, %XX a byte). Returns the message that
// refuses it (a bad escape), empty when taken.
std::string parseQueryString(std::string_view query, QueryItems& items);
// Decodes %XX escapes (and '+' when `plusIsSpace`); nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// FDSN times (TimeSpelling::Fdsn): YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS with up to six decimals,
// an optional trailing Z; dates the calendar does not have are refused.
// Microseconds since 1970 UTC.
std::optional<int64_t> parseFdsnTime(std::string_view text);

// Code patterns: '?' one character, '*' any run; "--" (or an empty pattern) is the empty
// location code.
bool matchCode(std::string_view pattern, std::string_view value);
bool matchAnyCode(const std::vector<std::string>& patterns, std::string_view value);

// One line of a selection: each list holds patterns (empty list = anything); times in
// microseconds, nullopt = open.
struct StreamSelection {
    std::vector<std::string> networks, stations, locations, channels;
    std::optional<int64_t> startMicros, endMicros;
};

struct DataselectRequest {
    std::vector<StreamSelection> lines;
    int nodataStatus = 204;
    // Only continuous runs of the records sent that last at least this long (seconds; 0: all),
    // and of those only each stream's longest.
    double minimumLengthSeconds = 0;
    bool longestOnly = false;
};

// What a request may ask for at most; past `maxWindowMicros` the service answers 413.
struct DataselectLimits {
    int64_t maxWindowMicros = 7LL * 24 * 3600 * 1000000;  // summed over the selection's lines
    size_t maxLines = 200;                                // lines of a POST body
};

// The message of a POST body with more selection lines than `limits` allow: a 413 answer.
std::string tooManySelectionLines(const DataselectLimits& limits);

// Both return an empty string on success, else the plain-text message of a 400 answer (or
// tooManySelectionLines).
std::string parseDataselectQuery(const QueryItems& items, DataselectRequest& request);
std::string parseDataselectPost(std::string_view body, DataselectRequest& request,
                                const DataselectLimits& limits);
// Sum of the lines' windows.
int64_t requestedWindowMicros(const DataselectRequest& request);

enum class StationLevel { Network, Station, Channel, Response };
enum class StationFormat { Xml, Text };

struct StationRequest {
    std::vector<StreamSelection> lines;  // GET gives one line, POST one per line
    StationLevel level = StationLevel::Station;
    StationFormat format = StationFormat::Xml;
    int nodataStatus = 204;
    // Epoch filters besides the overlap given by the lines' start/end.
    std::optional<int64_t> startBefore, startAfter, endBefore, endAfter;
    // A box and a circle (degrees) around the station's coordinates.
    std::optional<double> minLatitude, maxLatitude, minLongitude, maxLongitude;
    std::optional<double> latitude, longitude, minRadius, maxRadius;
    bool includeAvailability = false;
};

std::string parseStationQuery(const QueryItems& items, StationRequest& request);
std::string parseStationPost(std::string_view body, StationRequest& request,
                             const DataselectLimits& limits);

enum class AvailabilityFormat { Text, GeoCsv, Json, Request };
// The orders of the rows: codes then time (the default), by the data's latest update, and
// (extent only) by the count of spans; each either way, ties in the default order.
enum class AvailabilityOrder {
    Codes,
    LatestUpdate,
    LatestUpdateDescending,
    SpanCount,
    SpanCountDescending
};
struct AvailabilityRequest {
    std::vector<StreamSelection> lines;
    AvailabilityFormat format = AvailabilityFormat::Text;
    AvailabilityOrder order = AvailabilityOrder::Codes;
    int nodataStatus = 204;
    size_t limit = 0;            // at most this many rows (0 = no limit)
    double mergeGapSeconds = 0;  // query: join spans whose gap is at most this
    // merge=samplerate, quality, overlap (query): spans of differing rates joined (and no
    // rate shown), no quality shown, overlapping spans joined.
    bool mergeSampleRate = false, mergeQuality = false, mergeOverlap = false;
    bool showLatestUpdate = false;  // query: each span's latest update as a column
};
// `extent` is true for the extent method, false for query (which takes mergegaps).
std::string parseAvailabilityQuery(const QueryItems& items, bool extent,
                                   AvailabilityRequest& request);
std::string parseAvailabilityPost(std::string_view body, bool extent, AvailabilityRequest& request,
                                  const DataselectLimits& limits);

}  // namespace orvex::station
