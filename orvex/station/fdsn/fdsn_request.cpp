/*
 * Turns query strings and POST bodies into request structs for the dataselect, station and
 * availability services, reporting refusals as message text where an empty string means success. A
 * GET goes through parseQueryString and then one of the parse...Query functions, which gather
 * codes and times into a single StreamSelection. A POST goes through parsePostBody, which fills
 * the request's lines directly and hands back the key=value pairs for the service's own parameter
 * function. Both paths refuse repeated parameters before interpreting them and stop at the first
 * error, so a request struct is meaningful only after an empty return. No state outlives a call.
 */
#include "station/fdsn/fdsn_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "station/common/code_pattern.h"
#include "station/common/utc_time.h"

namespace orvex::station {

namespace {

// The value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// percentDecode tests before combining two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, and a plain
// char above 0x7F may be negative. Used for keys and keyword values, so "Format=XML" and
// "format=xml" mean the same.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A code list "IU,XX" or "E?Z,*"; each pattern made of letters, digits, '?', '*' and '-'. Only
// a location may be empty (the empty code, as "--" is); an empty network, station or channel
// names nothing and is refused rather than matching nothing.
std::string parseCodeList(std::string_view name, std::string_view text,
                          std::vector<std::string>& out) {
    // Cleared first, so the list holds this text's codes alone. The loop runs at least once, even
    // for empty text: "location=" therefore yields one empty pattern, which matches the empty
    // code, while leaving location out yields an empty list, which matches anything.
    out.clear();
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        std::string item(
            text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
        while (!item.empty() && item.back() == ' ') item.pop_back();
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        // The length is checked after the spaces around the item are trimmed, so padding does not
        // count towards the 16 characters.
        if (item.size() > 16) return "Bad " + std::string(name) + ": pattern too long";
        // This also catches a doubled or trailing comma: "IU," leaves pos at the end of the text,
        // the next item is empty, and a network list is refused. In a location list the same comma
        // adds the empty code.
        if (item.empty() && name != "location")
            return "Bad " + std::string(name) + ": an empty code (give one, or leave " +
                   std::string(name) + " out)";
        for (char c : item)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '?' && c != '*' && c != '-')
                return "Bad " + std::string(name) + ": '" + item + "'";
        // Upper case is applied after the character check, so the message above quotes the code as
        // the client spelled it.
        for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(item);
        // Checked after the push, so 64 codes pass and the 65th is refused. This bounds the
        // patterns one list can make matchAnyCode try.
        if (out.size() > 64) return "Bad " + std::string(name) + ": too many codes";
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return {};
}

// Stores the time in `out` and returns an empty string, or leaves `out` as nullopt and returns a
// message naming the parameter. Callers pass the long name, so "start=x" is reported as a bad
// starttime.
std::string parseTimeParam(std::string_view name, std::string_view text,
                           std::optional<int64_t>& out) {
    out = parseFdsnTime(text);
    if (!out) return "Bad " + std::string(name) + ": '" + std::string(text) + "'";
    return {};
}

// Compares the exact text rather than a number, so "0204" or " 204" is refused. On refusal
// `status` keeps its earlier value.
std::string parseNodata(std::string_view text, int& status) {
    if (text == "204")
        status = 204;
    else if (text == "404")
        status = 404;
    else
        return "Bad nodata: '" + std::string(text) + "' (204 or 404)";
    return {};
}

// Reads a number within lo to hi, both ends included. `out` is written only on success, so a
// caller may dereference it once the returned message is empty.
std::string parseDouble(std::string_view name, std::string_view text, std::optional<double>& out,
                        double lo, double hi) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, otherwise "5km" would pass as 5. The
    // isfinite test is needed because from_chars accepts "nan", and a NaN is neither below lo nor
    // above hi.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < lo || value > hi)
        return "Bad " + std::string(name) + ": '" + std::string(text) + "'";
    out = value;
    return {};
}

std::string parseBool(std::string_view name, std::string_view text, bool& out) {
    const std::string value = lower(text);
    if (value == "true")
        out = true;
    else if (value == "false")
        out = false;
    else
        return "Bad " + std::string(name) + ": '" + std::string(text) + "' (true or false)";
    return {};
}

// The long name of a parameter given by its short one ("net" is "network").
std::string canonicalName(const std::string& key) {
    static const std::pair<const char*, const char*> kShort[] = {
        {"net", "network"},         {"sta", "station"},        {"loc", "location"},
        {"cha", "channel"},         {"start", "starttime"},    {"end", "endtime"},
        {"minlat", "minlatitude"},  {"maxlat", "maxlatitude"}, {"minlon", "minlongitude"},
        {"maxlon", "maxlongitude"}, {"lat", "latitude"},       {"lon", "longitude"}};
    for (const auto& [shortName, longName] : kShort)
        if (key == shortName) return longName;
    // Long names and unknown keys come back unchanged, so refuseRepeats can run before any key has
    // been judged. A short name that a parser accepts must also be in the table above, or giving
    // both spellings would go unnoticed.
    return key;
}

// A parameter given twice (under either of its names) is refused: which one counts would be a
// guess.
std::string refuseRepeats(const QueryItems& items) {
    // Holds long names, so "net=IU&network=XX" fails at the second pair, where "network" is
    // already in the set. Comparison is by exact text and relies on the keys having been
    // lowercased when the request was split.
    std::set<std::string> seen;
    for (const auto& [key, value] : items)
        if (!seen.insert(canonicalName(key)).second)
            return "Parameter '" + canonicalName(key) + "' given more than once";
    return {};
}

// The parameters every service shares: codes and the time window. True when `key` was one.
bool commonParam(const std::string& key, const std::string& value, StreamSelection& line,
                 std::string& error) {
    // True means the key was recognised, not that its value was good: a bad value also returns
    // true, with `error` filled. Callers must therefore look at `error` even after a true result.
    // The value goes into `line`, which the query parsers keep until every item is read.
    if (key == "network" || key == "net")
        error = parseCodeList("network", value, line.networks);
    else if (key == "station" || key == "sta")
        error = parseCodeList("station", value, line.stations);
    else if (key == "location" || key == "loc")
        error = parseCodeList("location", value, line.locations);
    else if (key == "channel" || key == "cha")
        error = parseCodeList("channel", value, line.channels);
    else if (key == "starttime" || key == "start")
        error = parseTimeParam("starttime", value, line.startMicros);
    else if (key == "endtime" || key == "end")
        error = parseTimeParam("endtime", value, line.endMicros);
    else
        return false;
    return true;
}

// Refuses a window that ends before it starts. Equal times pass, and so does a window with either
// end open, since there is nothing to compare.
std::string checkWindow(const StreamSelection& line) {
    if (line.startMicros && line.endMicros && *line.endMicros < *line.startMicros)
        return "endtime is before starttime";
    return {};
}

// Splits a POST body into its "key=value" lines and its selection lines
// "NET STA LOC CHA START END" (START/END "*" = open when `timesOptional`).
std::string parsePostBody(std::string_view body, QueryItems& params,
                          std::vector<StreamSelection>& lines, bool timesOptional,
                          const DataselectLimits& limits) {
    size_t pos = 0;
    int lineNumber = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines are counted as well, so the number in a message matches the line
        // in the body as the client wrote it.
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        // A line is a parameter when it has '=' and no space left after trimming. Its value is
        // taken as it stands, without the percent decoding a query string gets.
        if (eq != std::string_view::npos && line.find(' ') == std::string_view::npos) {
            // Parameters must come before the selections. The first selection line ends the
            // parameter part, and a later "key=value" line is refused rather than applied to lines
            // already read.
            if (!lines.empty())
                return "Line " + std::to_string(lineNumber) + ": parameter after selection lines";
            std::string key = lower(line.substr(0, eq));
            params.emplace_back(key, std::string(line.substr(eq + 1)));
            continue;
        }
        std::vector<std::string> fields;
        size_t f = 0;
        // Splits on runs of spaces and tabs, so columns may be aligned with extra blanks. An empty
        // field cannot be written this way, which is why an empty location has to be given as
        // "--".
        while (f < line.size()) {
            while (f < line.size() && (line[f] == ' ' || line[f] == '\t')) ++f;
            size_t g = f;
            while (g < line.size() && line[g] != ' ' && line[g] != '\t') ++g;
            if (g > f) fields.emplace_back(line.substr(f, g - f));
            f = g;
        }
        if (fields.size() != 6)
            return "Line " + std::to_string(lineNumber) +
                   ": expected NET STA LOC CHA STARTTIME ENDTIME";
        // Tested before the line is parsed, so with a limit of 200 the 201st selection line is
        // refused whatever its codes say. The message carries no "Line N" prefix and so stays
        // equal to what tooManySelectionLines returns for these limits.
        if (lines.size() >= limits.maxLines) return tooManySelectionLines(limits);
        StreamSelection sel;
        std::string error = parseCodeList("network", fields[0], sel.networks);
        if (error.empty()) error = parseCodeList("station", fields[1], sel.stations);
        if (error.empty()) error = parseCodeList("location", fields[2], sel.locations);
        if (error.empty()) error = parseCodeList("channel", fields[3], sel.channels);
        // Fields 4 and 5 are the start and the end. With `timesOptional` a "*" leaves its slot as
        // nullopt, meaning open; otherwise the star goes to the time parser like any other text.
        for (int i = 0; i < 2 && error.empty(); ++i) {
            auto& slot = i == 0 ? sel.startMicros : sel.endMicros;
            if (timesOptional && fields[4 + i] == "*") continue;
            error = parseTimeParam(i == 0 ? "starttime" : "endtime", fields[4 + i], slot);
        }
        if (error.empty()) error = checkWindow(sel);
        if (!error.empty()) return "Line " + std::to_string(lineNumber) + ": " + error;
        lines.push_back(std::move(sel));
    }
    // A body holding nothing but parameters, comments or blank lines is refused, so a successful
    // return means at least one selection.
    if (lines.empty()) return "No selection lines in the request body";
    return {};
}

}  // namespace

std::string tooManySelectionLines(const DataselectLimits& limits) {
    return "Too many selection lines (at most " + std::to_string(limits.maxLines) + ")";
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: for "%4" the size is 2 and i + 2 is 2, so the
            // escape is refused instead of read past the end.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2B" gives 2 * 16 + 11 = 43, the character '+'. Decoded bytes are not scanned
            // again, so this '+' stays a plus even when `plusIsSpace` is set.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string parseQueryString(std::string_view query, QueryItems& items) {
    items.clear();
    size_t pos = 0;
    // The `<=` is harmless at the end: find and substr accept a position equal to the size, and
    // pos then becomes size + 1, which stops the loop. An empty query thus gives no items and no
    // error.
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(pos, amp - pos);
        pos = amp + 1;
        if (part.empty()) continue;
        const size_t eq = part.find('=');
        // Decoding comes after the split at '&' and '=', so an escaped "%26" or "%3D" stays part
        // of the key or value. A part without '=' becomes a key with an empty value, and in
        // "a=b=c" the value is "b=c".
        auto key = percentDecode(part.substr(0, eq), true);
        auto value = percentDecode(
            eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
        if (!key || !value) return "Malformed query string";
        items.emplace_back(lower(*key), *value);
    }
    return {};
}

std::optional<int64_t> parseFdsnTime(std::string_view text) {
    return parseTimeText(text, TimeSpelling::Fdsn);
}

bool matchCode(std::string_view pattern, std::string_view value) {
    // An empty pattern has to be handled here as the empty code, because parseCodeList stores
    // "location=" as an empty string. It matches an empty value and nothing else.
    if (pattern == "--" || pattern.empty()) return value.empty();
    // Codes are matched without regard to case.
    auto upper = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    return matchPattern(upper(pattern), upper(value));
}

bool matchAnyCode(const std::vector<std::string>& patterns, std::string_view value) {
    // No patterns means the parameter was not given, so every value passes. That differs from a
    // list holding one empty pattern, which accepts just the empty code.
    if (patterns.empty()) return true;
    for (const std::string& p : patterns)
        if (matchCode(p, value)) return true;
    return false;
}

namespace {

// dataselect's own parameters, in a query string or a POST body. True when `key` was one.
bool dataselectParam(const std::string& key, const std::string& value, DataselectRequest& request,
                     std::string& error) {
    if (key == "nodata") {
        error = parseNodata(value, request.nodataStatus);
    } else if (key == "format") {
        if (lower(value) != "miniseed") error = "Bad format: '" + value + "' (miniseed)";
    } else if (key == "quality") {
        // Every record the station writes is of quality D; any quality selects them.
        if (value != "D" && value != "R" && value != "Q" && value != "M" && value != "B")
            error = "Bad quality: '" + value + "'";
    } else if (key == "minimumlength") {
        // The number is read into a local first, so a refused value leaves the request's field
        // untouched and *v is read only when it has been set.
        std::optional<double> v;
        error = parseDouble(key, value, v, 0, 1e12);
        if (error.empty()) request.minimumLengthSeconds = *v;
    } else if (key == "longestonly") {
        error = parseBool(key, value, request.longestOnly);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Reads a GET for dataselect into exactly one selection line. Both times are required here, unlike
// in the station and availability queries, and the window is checked after the loop because
// starttime and endtime may come in either order.
std::string parseDataselectQuery(const QueryItems& items, DataselectRequest& request) {
    request = {};
    if (std::string error = refuseRepeats(items); !error.empty()) return error;
    StreamSelection line;
    for (const auto& [key, value] : items) {
        std::string error;
        if (!commonParam(key, value, line, error) && !dataselectParam(key, value, request, error))
            error = "Unknown parameter: '" + key + "'";
        if (!error.empty()) return error;
    }
    if (!line.startMicros) return "Missing starttime";
    if (!line.endMicros) return "Missing endtime";
    if (std::string error = checkWindow(line); !error.empty()) return error;
    request.lines.push_back(std::move(line));
    return {};
}

// Passes false for `timesOptional`, so each selection line must carry two real times. Codes and
// times are not accepted as "key=value" lines: commonParam is not consulted here, and "network=IU"
// is reported as unknown.
std::string parseDataselectPost(std::string_view body, DataselectRequest& request,
                                const DataselectLimits& limits) {
    request = {};
    QueryItems params;
    if (std::string error = parsePostBody(body, params, request.lines, false, limits);
        !error.empty())
        return error;
    if (std::string error = refuseRepeats(params); !error.empty()) return error;
    for (const auto& [key, value] : params) {
        std::string error;
        if (!dataselectParam(key, value, request, error))
            error = "Unknown parameter: '" + key + "'";
        if (!error.empty()) return error;
    }
    return {};
}

// Adds up window lengths without merging overlaps: two lines for the same day count 2 *
// 86400000000 microseconds. A successfully parsed request has both ends on every line and no end
// before its start, so each line adds zero or more.
int64_t requestedWindowMicros(const DataselectRequest& request) {
    int64_t sum = 0;
    for (const StreamSelection& line : request.lines)
        if (line.startMicros && line.endMicros) sum += *line.endMicros - *line.startMicros;
    return sum;
}

namespace {

// Handles one parameter of the station service outside the shared codes and window, in a query or
// a POST body. Short names are reported under their long ones, and an unknown key is an error here
// rather than a false result, since this is the last function asked.
std::string stationParam(const std::string& key, const std::string& value,
                         StationRequest& request) {
    std::string error;
    if (key == "level") {
        const std::string v = lower(value);
        if (v == "network")
            request.level = StationLevel::Network;
        else if (v == "station")
            request.level = StationLevel::Station;
        else if (v == "channel")
            request.level = StationLevel::Channel;
        else if (v == "response")
            request.level = StationLevel::Response;
        else
            error = "Bad level: '" + value + "' (network, station, channel or response)";
    } else if (key == "format") {
        const std::string v = lower(value);
        if (v == "xml")
            request.format = StationFormat::Xml;
        else if (v == "text")
            request.format = StationFormat::Text;
        else
            error = "Bad format: '" + value + "' (xml or text)";
    } else if (key == "nodata") {
        error = parseNodata(value, request.nodataStatus);
    } else if (key == "startbefore") {
        error = parseTimeParam(key, value, request.startBefore);
    } else if (key == "startafter") {
        error = parseTimeParam(key, value, request.startAfter);
    } else if (key == "endbefore") {
        error = parseTimeParam(key, value, request.endBefore);
    } else if (key == "endafter") {
        error = parseTimeParam(key, value, request.endAfter);
    } else if (key == "minlatitude" || key == "minlat") {
        error = parseDouble("minlatitude", value, request.minLatitude, -90, 90);
    } else if (key == "maxlatitude" || key == "maxlat") {
        error = parseDouble("maxlatitude", value, request.maxLatitude, -90, 90);
    } else if (key == "minlongitude" || key == "minlon") {
        error = parseDouble("minlongitude", value, request.minLongitude, -180, 180);
    } else if (key == "maxlongitude" || key == "maxlon") {
        error = parseDouble("maxlongitude", value, request.maxLongitude, -180, 180);
    } else if (key == "latitude" || key == "lat") {
        error = parseDouble("latitude", value, request.latitude, -90, 90);
    } else if (key == "longitude" || key == "lon") {
        error = parseDouble("longitude", value, request.longitude, -180, 180);
    } else if (key == "minradius") {
        error = parseDouble(key, value, request.minRadius, 0, 180);
    } else if (key == "maxradius") {
        error = parseDouble(key, value, request.maxRadius, 0, 180);
    } else if (key == "includeavailability") {
        error = parseBool(key, value, request.includeAvailability);
    } else if (key == "includerestricted" || key == "matchtimeseries") {
        // Nothing is restricted, and every channel listed has data behind it.
        bool ignored = false;
        error = parseBool(key, value, ignored);
    } else if (key == "updatedafter") {
        std::optional<int64_t> ignored;
        error = parseTimeParam(key, value, ignored);
    } else {
        error = "Unknown parameter: '" + key + "'";
    }
    return error;
}

// What the parameters mean together: a circle needs its centre, and the text format has no
// response level.
std::string checkStationRequest(const StationRequest& request) {
    // Tests whether the values were given, not what they are, so latitude=0 counts. A latitude
    // alone is refused as half a centre, while a full centre without a radius passes.
    const bool any =
        request.latitude || request.longitude || request.minRadius || request.maxRadius;
    if (any && (!request.latitude || !request.longitude))
        return "A radius search needs latitude and longitude";
    if (request.format == StationFormat::Text && request.level == StationLevel::Response)
        return "level=response is not available in format=text (use StationXML, or "
               "level=channel)";
    return {};
}

}  // namespace

std::string parseStationQuery(const QueryItems& items, StationRequest& request) {
    request = {};
    if (std::string error = refuseRepeats(items); !error.empty()) return error;
    StreamSelection line;
    for (const auto& [key, value] : items) {
        std::string error;
        if (!commonParam(key, value, line, error)) error = stationParam(key, value, request);
        if (!error.empty()) return error;
    }
    if (std::string error = checkWindow(line); !error.empty()) return error;
    // Pushed even when no code or time was given. The request then has one line with empty lists
    // and open ends, which stands for everything rather than nothing.
    request.lines.push_back(std::move(line));
    return checkStationRequest(request);
}

std::string parseStationPost(std::string_view body, StationRequest& request,
                             const DataselectLimits& limits) {
    request = {};
    QueryItems params;
    if (std::string error = parsePostBody(body, params, request.lines, true, limits);
        !error.empty())
        return error;
    if (std::string error = refuseRepeats(params); !error.empty()) return error;
    for (const auto& [key, value] : params)
        if (std::string error = stationParam(key, value, request); !error.empty()) return error;
    // Runs after all parameters are read, because level and format may arrive in either order and
    // neither is wrong by itself.
    return checkStationRequest(request);
}

namespace {

// A comma list of words, each of `allowed`; the message that refuses it, else empty.
std::string parseWordList(const std::string& name, const std::string& text,
                          const std::vector<std::string>& allowed, std::set<std::string>& out) {
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        // Words are lowercased but not trimmed, so "samplerate, quality" is refused for the space
        // before the second word. Empty text gives one empty word, which is refused too unless
        // `allowed` lists it.
        const std::string word = lower(std::string_view(text).substr(
            pos, comma == std::string::npos ? text.npos : comma - pos));
        if (std::find(allowed.begin(), allowed.end(), word) == allowed.end()) {
            std::string list;
            for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
            return "Bad " + name + ": '" + text + "' (" + list + ")";
        }
        out.insert(word);
        if (comma == std::string::npos) return {};
        pos = comma + 1;
    }
}

// Serves both availability methods. For `extent`, mergegaps and show fall through to the
// unknown-parameter branch, and merge=overlap and the two timespancount orders are refused as bad
// values.
std::string availabilityParam(const std::string& key, const std::string& value, bool extent,
                              AvailabilityRequest& request) {
    std::string error;
    if (key == "format") {
        const std::string v = lower(value);
        if (v == "text")
            request.format = AvailabilityFormat::Text;
        else if (v == "geocsv")
            request.format = AvailabilityFormat::GeoCsv;
        else if (v == "json")
            request.format = AvailabilityFormat::Json;
        else if (v == "request")
            request.format = AvailabilityFormat::Request;
        else
            error = "Bad format: '" + value + "' (text, geocsv, json or request)";
    } else if (key == "nodata") {
        error = parseNodata(value, request.nodataStatus);
    } else if (key == "limit") {
        std::optional<double> v;
        error = parseDouble(key, value, v, 1, 1e9);
        // The number is parsed as a double, so "1e3" is taken as 1000 while 10.5 is refused, its
        // floor being 10. The lower bound of 1 keeps a client from sending 0, which in the request
        // means no limit.
        if (error.empty() && *v != std::floor(*v)) error = "Bad limit: '" + value + "'";
        if (error.empty()) request.limit = static_cast<size_t>(*v);
    } else if (key == "mergegaps" && !extent) {
        std::optional<double> v;
        error = parseDouble(key, value, v, 0, 1e9);
        if (error.empty()) request.mergeGapSeconds = *v;
    } else if (key == "merge") {
        std::vector<std::string> allowed = {"samplerate", "quality"};
        if (!extent) allowed.push_back("overlap");
        std::set<std::string> words;
        error = parseWordList(key, value, allowed, words);
        request.mergeSampleRate = words.count("samplerate") > 0;
        request.mergeQuality = words.count("quality") > 0;
        request.mergeOverlap = words.count("overlap") > 0;
    } else if (key == "show" && !extent) {
        std::set<std::string> words;
        error = parseWordList(key, value, {"latestupdate"}, words);
        // Only one word is allowed, so a set that is not empty can only mean latestupdate.
        request.showLatestUpdate = !words.empty();
    } else if (key == "includerestricted") {
        // Nothing is restricted: every span is open either way.
        bool ignored = false;
        error = parseBool(key, value, ignored);
    } else if (key == "quality") {
        if (value != "D" && value != "R" && value != "Q" && value != "M" && value != "*")
            error = "Bad quality: '" + value + "'";
    } else if (key == "orderby") {
        const std::string v = lower(value);
        if (v == "nslc_time_quality_samplerate")
            request.order = AvailabilityOrder::Codes;
        else if (v == "latestupdate")
            request.order = AvailabilityOrder::LatestUpdate;
        else if (v == "latestupdate_desc")
            request.order = AvailabilityOrder::LatestUpdateDescending;
        else if (v == "timespancount" && extent)
            request.order = AvailabilityOrder::SpanCount;
        else if (v == "timespancount_desc" && extent)
            request.order = AvailabilityOrder::SpanCountDescending;
        else
            error = "Bad orderby: '" + value +
                    (extent ? "' (nslc_time_quality_samplerate, latestupdate, latestupdate_desc, "
                              "timespancount or timespancount_desc)"
                            : "' (nslc_time_quality_samplerate, latestupdate or "
                              "latestupdate_desc)");
    } else {
        error = "Unknown parameter: '" + key + "'";
    }
    return error;
}

}  // namespace

// Follows the same steps as parseStationQuery: repeats, shared parameters, the method's own, then
// the window. Missing times are accepted and leave that end open.
std::string parseAvailabilityQuery(const QueryItems& items, bool extent,
                                   AvailabilityRequest& request) {
    request = {};
    if (std::string error = refuseRepeats(items); !error.empty()) return error;
    StreamSelection line;
    for (const auto& [key, value] : items) {
        std::string error;
        if (!commonParam(key, value, line, error))
            error = availabilityParam(key, value, extent, request);
        if (!error.empty()) return error;
    }
    if (std::string error = checkWindow(line); !error.empty()) return error;
    request.lines.push_back(std::move(line));
    return {};
}

std::string parseAvailabilityPost(std::string_view body, bool extent, AvailabilityRequest& request,
                                  const DataselectLimits& limits) {
    request = {};
    QueryItems params;
    if (std::string error = parsePostBody(body, params, request.lines, true, limits);
        !error.empty())
        return error;
    if (std::string error = refuseRepeats(params); !error.empty()) return error;
    // The selection lines are already in the request by now, and these parameters apply to all of
    // them together. There is no way to give a format or merge setting for a single line.
    for (const auto& [key, value] : params)
        if (std::string error = availabilityParam(key, value, extent, request); !error.empty())
            return error;
    return {};
}

}  // namespace orvex::station
