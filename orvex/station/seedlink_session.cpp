/*
 * Turns the bytes a SeedLink client sends into replies and into the record packets it asked for,
 * touching no socket: whatever is to be sent is appended to `out` as chunks. seedLinkReceive cuts
 * the input into lines and hands each to command(), which answers it and stores the protocol
 * version, the station requests and their selectors in the session. END, or a DATA without STATION
 * in 3.1, moves the session from Handshake to Transfer. From then on seedLinkPump, called again
 * and again, ties the ring's stations to the requests, reads new records through one cursor per
 * station, filters and frames them. Once no request has anything more to send it appends END and
 * the session is Ended.
 */
#include "station/seedlink_session.h"

#include <libmseed.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "station/code_pattern.h"
#include "station/utc_time.h"
#include "station/xml_text.h"

namespace orvex::station {

namespace {

// The longest command line, terminator included.
constexpr size_t kMaxLine = 255;
// The most XML or JSON one INFO reply may carry.
constexpr size_t kMaxInfo = 256 * 1024;
// How far past a window's end the other streams must be before a silent one is given up.
constexpr int64_t kStoppedStreamMicros = 300LL * 1000000;

// ---- text helpers ---------------------------------------------------------------------------

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast keeps a byte above 0x7f from reaching toupper as a negative number, which is
    // undefined behaviour.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Runs of blanks and tabs count as one separator and never yield an empty word, so "  STATION  ABC
// " gives {"STATION", "ABC"} and a blank line gives an empty vector.
std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) words.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// An empty line passes, and so does a tab, because splitWords separates words at tabs too. Bytes
// of 0x7f and above are refused.
bool printable(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

// Characters a code or a pattern over codes may hold.
bool codeChars(std::string_view s, std::string_view extra) {
    // The wildcards are allowed in every case; `extra` adds what one caller needs besides, such as
    // "_" in a 4.0 station pattern. An empty string passes, so a caller for which empty is wrong
    // tests that itself.
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '?' || c == '*' ||
               extra.find(c) != std::string_view::npos;
    });
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// The result includes its surrounding quotes. Bytes from 0x20 up, UTF-8 sequences included, go
// through as they are, except for the quote and the backslash.
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ---- time -----------------------------------------------------------------------------------

bool toMicros(const CivilTime& t, int64_t& micros) {
    // `micros` is written only when every field is in range. Second 60 is let through so that a
    // leap second can be named.
    if (t.year < 1970 || t.year > 2200 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
        t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
        return false;
    micros = microsFromCivil(t);
    return true;
}

// Reads an unsigned decimal number of at most `maxDigits` digits from the front of `s`.
bool takeNumber(std::string_view& s, size_t maxDigits, int& value) {
    // Fewer digits than `maxDigits` are fine, so "7" is a month as good as "07". Digits beyond the
    // limit stay in `s`: with a limit of 4, "20240" gives 2024 and leaves "0", on which the
    // caller's test for the separator then fails. The callers ask for four digits at most, so
    // `value` cannot overflow.
    size_t n = 0;
    value = 0;
    while (n < s.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(s[n])))
        value = value * 10 + (s[n++] - '0');
    if (n == 0) return false;
    s.remove_prefix(n);
    return true;
}

// On a mismatch `s` is left as it was, which lets a caller try for an optional character and carry
// on.
bool takeChar(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Fractional seconds after a '.', to microseconds (digits past the sixth are dropped).
bool takeFraction(std::string_view& s, int& micros) {
    micros = 0;
    // No fraction at all is valid and means zero microseconds.
    if (!takeChar(s, '.')) return true;
    size_t n = 0;
    int scale = 100000;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) {
        if (scale > 0) micros += (s[n] - '0') * scale;
        // ".25" adds 2 * 100000 and 5 * 10000, giving 250000. After the sixth digit the division
        // takes the scale from 1 to 0, and later digits are only counted.
        scale /= 10;
        ++n;
    }
    // A lone '.' and a fraction of more than nine digits are both refused.
    if (n == 0 || n > 9) return false;
    s.remove_prefix(n);
    return true;
}

// 3.1: "YYYY,MM,DD,hh,mm,ss" (seconds may carry a fraction).
bool parseTime3(std::string_view s, int64_t& micros) {
    CivilTime t{};
    // Each step eats its part from the front of `s` and the || chain stops at the first that
    // fails, so the order of the calls is the order of the text. `s` is a copy of the view; the
    // caller's stays whole.
    if (!takeNumber(s, 4, t.year) || !takeChar(s, ',') || !takeNumber(s, 2, t.month) ||
        !takeChar(s, ',') || !takeNumber(s, 2, t.day) || !takeChar(s, ',') ||
        !takeNumber(s, 2, t.hour) || !takeChar(s, ',') || !takeNumber(s, 2, t.minute) ||
        !takeChar(s, ',') || !takeNumber(s, 2, t.second) || !takeFraction(s, t.micros))
        return false;
    // Anything left over after the seconds makes the whole time invalid.
    return s.empty() && toMicros(t, micros);
}

// 4.0: "YYYY-MM-DDThh:mm:ss[.ffffff]Z".
bool parseTime4(std::string_view s, int64_t& micros) {
    CivilTime t{};
    if (!takeNumber(s, 4, t.year) || !takeChar(s, '-') || !takeNumber(s, 2, t.month) ||
        !takeChar(s, '-') || !takeNumber(s, 2, t.day) || !takeChar(s, 'T') ||
        !takeNumber(s, 2, t.hour) || !takeChar(s, ':') || !takeNumber(s, 2, t.minute) ||
        !takeChar(s, ':') || !takeNumber(s, 2, t.second) || !takeFraction(s, t.micros))
        return false;
    // The result is ignored, so a time without its final Z is accepted as well.
    takeChar(s, 'Z');
    return s.empty() && toMicros(t, micros);
}

std::string isoTime(int64_t micros) {
    const CivilTime t = civilFromMicros(micros);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.micros);
    return buf;
}

// The 3.1 INFO documents' time form.
std::string xmlTime(int64_t micros) {
    const CivilTime t = civilFromMicros(micros);
    char buf[40];
    // Four fraction digits hold tenths of a millisecond, cut and not rounded: 123456 microseconds
    // print as ".1234".
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%04d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.micros / 100);
    return buf;
}

// The time of the sample after a record's last: the end of the packet as the protocol has it.
int64_t packetEndMicros(const Record& r) {
    // Without a sample rate there is no sample interval to add, as with log text, so the record's
    // own end stands. At 100 samples a second the end moves on by 10000 microseconds; the 0.5
    // rounds to the nearest one.
    if (r.sampleRate <= 0) return r.endMicros;
    return r.endMicros + static_cast<int64_t>(1e6 / r.sampleRate + 0.5);
}

// ---- what the ring holds, for INFO and station discovery --------------------------------------

struct StreamSpan {
    std::string location, channel;
    // The end is exclusive: it comes from packetEndMicros, one sample after the last.
    int64_t startMicros = 0, endMicros = 0;
};
// What one station has in the ring: sequence numbers from firstSeq up to but not including
// nextSeq, and the time span of each stream. A station whose records have all left the ring keeps
// firstSeq equal to nextSeq, an empty range, and has no streams.
struct StationSpan {
    std::string network, station;
    uint64_t firstSeq = 0, nextSeq = 0;
    // True once a record of the station has been met, so that later ones don't overwrite firstSeq.
    bool any = false;
    std::vector<StreamSpan> streams;
};

// Cuts at the first underscore: "XX_ABC" gives "XX" and "ABC". A key without one becomes the
// network, with an empty station.
void splitKey(const std::string& key, std::string& network, std::string& station) {
    const size_t underscore = key.find('_');
    network = key.substr(0, underscore);
    station = underscore == std::string::npos ? "" : key.substr(underscore + 1);
}

// The keys are copied out under the ring's lock, so addStations can walk them and query the ring
// again after the lock is released.
std::vector<std::string> stationKeys(const RecordRing& ring) {
    std::vector<std::string> keys;
    std::lock_guard lock(ring.mutex);
    for (const auto& [key, next] : ring.nextSeq) keys.push_back(key);
    return keys;
}

// Makes two passes under one lock, so that the sequence numbers and the records belong to the same
// moment: first the stations the ring has numbers for, then the records it still holds. The result
// is a copy, ordered by station key and, within a station, by location and channel.
std::vector<StationSpan> snapshotStations(const RecordRing& ring) {
    std::map<std::string, StationSpan> byKey;
    std::lock_guard lock(ring.mutex);
    for (const auto& [key, next] : ring.nextSeq) {
        StationSpan& s = byKey[key];
        splitKey(key, s.network, s.station);
        // Stands for "nothing held" until the second pass finds a record of this station.
        s.firstSeq = s.nextSeq = next;
    }
    for (const RecordPtr& r : ring.records) {
        StationSpan& s = byKey[stationKey(r->network, r->station)];
        if (!s.any) {
            s.network = r->network;
            s.station = r->station;
            // The first record met supplies the lowest number, which relies on ring.records
            // running from oldest to newest.
            s.firstSeq = r->sequence;
            s.any = true;
        }
        auto it = std::find_if(s.streams.begin(), s.streams.end(), [&](const StreamSpan& x) {
            return x.location == r->location && x.channel == r->channel;
        });
        if (it == s.streams.end()) {
            s.streams.push_back({r->location, r->channel, r->startMicros, packetEndMicros(*r)});
        } else {
            // Widening at both ends, not just taking the newest record's end, keeps the span right
            // when records of a stream aren't in time order.
            it->startMicros = std::min(it->startMicros, r->startMicros);
            it->endMicros = std::max(it->endMicros, packetEndMicros(*r));
        }
    }
    std::vector<StationSpan> out;
    for (auto& [key, s] : byKey) {
        std::sort(s.streams.begin(), s.streams.end(), [](const StreamSpan& a, const StreamSpan& b) {
            return std::tie(a.location, a.channel) < std::tie(b.location, b.channel);
        });
        out.push_back(std::move(s));
    }
    return out;
}

// ---- replies --------------------------------------------------------------------------------

std::string helloLine(const SeedLinkConfig& config) {
    return "SeedLink v4.0 (" + config.software + ")";
}

void text(std::vector<SeedLinkChunk>& out, std::string line) {
    // Reply lines carry the flag false; packets and the final END are pushed with true.
    out.push_back({false, std::move(line)});
}

void ok(const SeedLinkSession& session, std::vector<SeedLinkChunk>& out) {
    // After BATCH the client reads no replies to its handshake commands, so success is silent.
    if (!session.batch) text(out, "OK\r\n");
}

// 3.1 has no error codes; 4.0 gives the code and a text.
void error(const SeedLinkSession& session, std::vector<SeedLinkChunk>& out, const char* code,
           const std::string& message) {
    // Failures are silent in batch mode too. A caller whose message has to reach the client
    // switches `batch` off before the call.
    if (session.batch) return;
    if (session.protocol == 4)
        text(out, std::string("ERROR ") + code + " " + message + "\r\n");
    else
        text(out, "ERROR\r\n");
}

// 3.1 INFO: the XML document in miniSEED log records, each behind "SLINFO *" (more follow)
// or "SLINFO  " (the last).
void infoPackets3(const std::string& xml, bool isError, int64_t nowMicros,
                  std::vector<SeedLinkChunk>& out) {
    // The records are collected first because the last one needs a different header, and which one
    // is last isn't known until packing is over.
    std::vector<std::string> records;
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "SL");
    std::strcpy(msr->station, "INFO");
    std::strcpy(msr->channel, isError ? "ERR" : "INF");
    msr->dataquality = 'D';
    msr->starttime = nowMicros;
    // A rate of zero fits log text, which has no sample interval.
    msr->samprate = 0;
    msr->reclen = 512;
    msr->encoding = DE_ASCII;
    // 1 is big-endian in libmseed.
    msr->byteorder = 1;
    msr->sequence_number = 1;
    // libmseed takes the samples through a non-const pointer, so it gets a copy of its own; this
    // copy has to live until packing is done.
    std::string body = xml;
    msr->datasamples = body.data();
    msr->numsamples = static_cast<int64_t>(body.size());
    msr->sampletype = 'a';
    int64_t packed = 0;
    msr_pack(
        msr,
        [](char* record, int length, void* data) {
            // The record is copied at once, since libmseed reuses its buffer for the next one.
            static_cast<std::vector<std::string>*>(data)->emplace_back(record, length);
        },
        &records, &packed, 1, 0);
    // msr_free would free the sample buffer as well, but this one belongs to `body`; without this
    // line the memory would be freed twice.
    msr->datasamples = nullptr;
    msr_free(&msr);
    for (size_t i = 0; i < records.size(); ++i)
        out.push_back({true, (i + 1 < records.size() ? "SLINFO *" : "SLINFO  ") + records[i]});
}

// Builds a 4.0 packet: "SE", the format and subformat letters, the payload's length in four bytes,
// the sequence number in eight, the station id's length in one, then the id and the payload. The
// header is thus 17 bytes plus the id.
void packet4(char format, char subformat, uint64_t seq, const std::string& stationId,
             const std::string& payload, std::vector<SeedLinkChunk>& out) {
    std::string p = "SE";
    p += format;
    p += subformat;
    const auto length = static_cast<uint32_t>(payload.size());
    // Lowest byte first, by shifting, so the host's byte order doesn't matter: a length of 512
    // becomes 00 02 00 00.
    for (int i = 0; i < 4; ++i) p += static_cast<char>((length >> (8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) p += static_cast<char>((seq >> (8 * i)) & 0xff);
    // A single byte holds the length, so an id may have at most 255 characters.
    p += static_cast<char>(stationId.size());
    p += stationId;
    p += payload;
    out.push_back({true, std::move(p)});
}

// The tag is left open on purpose of its callers: ID closes it with "/>", the other levels with
// ">" and an end tag later.
std::string xmlRoot(const SeedLinkConfig& config) {
    return "<seedlink software=\"" + xmlEscape(helloLine(config)) + "\" organization=\"" +
           xmlEscape(config.organization) + "\" started=\"" + xmlTime(config.startedMicros) + "\"";
}

// 3.1 packets have room for six hex digits, so only the low 24 bits are sent: 0x1000001 goes out
// as "000001". firstSequence works out the upper bits again when a client sends such a number
// back.
std::string hex6(uint64_t seq) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06" PRIX64, seq & 0xffffff);
    return buf;
}

// Builds the whole document as one string before packing any of it, so an answer that turns out
// too large can still be replaced by an error document.
void info3(const SeedLinkConfig& config, const RecordRing& ring, const std::string& level,
           int64_t nowMicros, std::vector<SeedLinkChunk>& out) {
    std::string xml = "<?xml version=\"1.0\"?>\n";
    if (level == "ID") {
        xml += xmlRoot(config) + "/>\n";
    } else if (level == "CAPABILITIES") {
        xml += xmlRoot(config) + ">\n";
        for (const char* name : {"dialup", "multistation", "window-extraction", "info:id",
                                 "info:capabilities", "info:stations", "info:streams"})
            xml += std::string("<capability name=\"") + name + "\"/>\n";
        xml += "</seedlink>\n";
    } else if (level == "STATIONS" || level == "STREAMS") {
        xml += xmlRoot(config) + ">\n";
        for (const StationSpan& s : snapshotStations(ring)) {
            xml += "<station name=\"" + xmlEscape(s.station) + "\" network=\"" +
                   xmlEscape(s.network) + "\" description=\"" + xmlEscape(config.organization) +
                   "\" begin_seq=\"" + hex6(s.firstSeq) + "\" end_seq=\"" + hex6(s.nextSeq) +
                   "\" stream_check=\"enabled\"";
            if (level == "STATIONS") {
                xml += "/>\n";
                continue;
            }
            xml += ">\n";
            for (const StreamSpan& st : s.streams)
                xml += "<stream location=\"" + xmlEscape(st.location) + "\" seedname=\"" +
                       xmlEscape(st.channel) + "\" type=\"D\" begin_time=\"" +
                       xmlTime(st.startMicros) + "\" end_time=\"" + xmlTime(st.endMicros) +
                       "\" begin_recno=\"0\" end_recno=\"0\" gap_check=\"disabled\" "
                       "gap_treshold=\"0\"/>\n";
            xml += "</station>\n";
            // Leaving the loop early just bounds the work; the size test further down then
            // discards the document.
            if (xml.size() > kMaxInfo) break;
        }
        xml += "</seedlink>\n";
    } else {
        // An INFO without a level arrives here with an empty one and is answered the same way as
        // an unknown level.
        xml += xmlRoot(config) + ">\n<error>requested info level is not supported</error>\n" +
               "</seedlink>\n";
        infoPackets3(xml, true, nowMicros, out);
        return;
    }
    if (xml.size() > kMaxInfo) {
        infoPackets3("<?xml version=\"1.0\"?>\n" + xmlRoot(config) +
                         ">\n<error>info too large</error>\n</seedlink>\n",
                     true, nowMicros, out);
        return;
    }
    infoPackets3(xml, false, nowMicros, out);
}

// The reply is one JSON packet, with subformat 'I' for an answer and 'E' for an error. It belongs
// to no station, so it carries the sequence number 0 and an empty station id.
void info4(const SeedLinkConfig& config, const RecordRing& ring,
           const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    const std::string item = args.size() > 1 ? upper(args[1]) : "";
    // The object is left open here; the branches below add their members to it.
    std::string json =
        "{\"software\":" + jsonString(helloLine(config) + " :: SLPROTO:3.1 SLPROTO:4.0") +
        ",\"organization\":" + jsonString(config.organization);
    auto fail = [&](const char* code, const char* message) {
        json += std::string(",\"error\":{\"code\":\"") + code +
                "\",\"message\":" + jsonString(message) + "}}";
        packet4('J', 'E', 0, "", json, out);
    };
    const std::string stationPattern = args.size() > 2 ? args[2] : "*";
    std::string streamPattern = args.size() > 3 ? args[3] : "*";
    std::string formatPattern = "*";
    // "00_B_H_Z.2" splits into the stream "00_B_H_Z" and the format pattern "2*". The added star
    // lets a format given without its subformat match "2D". Without a dot the format stays "*".
    if (const size_t dot = streamPattern.find('.'); dot != std::string::npos) {
        formatPattern = streamPattern.substr(dot + 1) + "*";
        streamPattern = streamPattern.substr(0, dot);
    }
    // ID needs no more than the software and organization already in the object.
    if (item == "ID") {
    } else if (item == "FORMATS") {
        json +=
            ",\"format\":{\"2\":{\"mimetype\":\"application/vnd.fdsn.mseed\",\"subformat\":"
            "{\"D\":\"data\"}},\"J\":{\"mimetype\":\"application/json\",\"subformat\":"
            "{\"I\":\"seedlink-info\",\"E\":\"seedlink-error\"}}}";
    } else if (item == "CAPABILITIES") {
        json += ",\"capability\":[\"SLPROTO:3.1\",\"SLPROTO:4.0\",\"TIME\"]";
    } else if (item == "STATIONS" || item == "STREAMS") {
        json += ",\"station\":[";
        bool firstStation = true;
        for (const StationSpan& s : snapshotStations(ring)) {
            const std::string id = stationKey(s.network, s.station);
            if (!seedLinkMatch(upper(stationPattern), id)) continue;
            if (!firstStation) json += ",";
            firstStation = false;
            json += "{\"id\":" + jsonString(id) +
                    ",\"description\":" + jsonString(config.organization) +
                    ",\"start_seq\":" + std::to_string(s.firstSeq) +
                    ",\"end_seq\":" + std::to_string(s.nextSeq) + ",\"backfill\":0";
            if (item == "STREAMS") {
                json += ",\"stream\":[";
                bool firstStream = true;
                for (const StreamSpan& st : s.streams) {
                    const std::string streamId = seedLinkStreamId(st.location, st.channel);
                    // Streams are reported as miniSEED 2 data throughout, so the format pattern is
                    // held against the constant "2D".
                    if (!seedLinkMatch(upper(streamPattern), streamId) ||
                        !seedLinkMatch(upper(formatPattern), "2D"))
                        continue;
                    if (!firstStream) json += ",";
                    firstStream = false;
                    json += "{\"id\":" + jsonString(streamId) +
                            ",\"format\":\"2\",\"subformat\":\"D\",\"origin\":\"native\","
                            "\"start_time\":\"" +
                            isoTime(st.startMicros) + "\",\"end_time\":\"" + isoTime(st.endMicros) +
                            "\"}";
                }
                json += "]";
            }
            json += "}";
            if (json.size() > kMaxInfo) return fail("LIMIT", "info too large");
        }
        json += "]";
    } else if (item == "CONNECTIONS") {
        return fail("UNSUPPORTED", "connection info is not served");
    } else {
        return fail("ARGUMENTS", "requested info item is not supported");
    }
    json += "}";
    packet4('J', 'I', 0, "", json, out);
}

// ---- handshake commands ---------------------------------------------------------------------

SeedLinkRequest* currentRequest(SeedLinkSession& session) {
    // The request that SELECT and DATA apply to. commandStation stores a request before it sets
    // multiStation, so back() is valid here. Null comes back just in 4.0 before the first STATION.
    // The pointer goes stale when the next STATION grows the vector, so use it within one command
    // and don't keep it.
    if (session.multiStation) return &session.requests.back();
    if (session.protocol == 3) return &session.uniStation;
    return nullptr;
}

bool parseSelector3(const std::string& word, SeedLinkSelector& sel) {
    std::string s = word;
    if (!s.empty() && s[0] == '!') {
        sel.exclude = true;
        s.erase(0, 1);
    }
    std::string left = s, right;
    if (const size_t dot = s.find('.'); dot != std::string::npos) {
        left = s.substr(0, dot);
        right = s.substr(dot + 1);
    }
    if (!codeChars(left, "-") || right.size() > 1 ||
        (right.size() == 1 && std::string_view("DECOTL?*").find(right[0]) == std::string::npos))
        return false;
    // selected() pads an empty location with two blanks, so the dashes have to become blanks to
    // match it.
    if (left.size() >= 2 && left.compare(0, 2, "--") == 0 && left.size() == 5)
        left.replace(0, 2, "  ");
    if (left.empty())
        left = "*";
    else if (left.size() <= 3)
        left = "??" + left;
    else if (left.size() != 5 && !hasWildcard(left))
        return false;
    sel.stream = left;
    sel.format = right.empty() ? "*" : right;
    return !sel.stream.empty() && left.find('-') == std::string::npos;
}

// 4.0: [!]STREAM[.FORMAT][:FILTER]. Only the "native" filter exists here.
const char* parseSelector4(const std::string& word, SeedLinkSelector& sel) {
    // Returns null on success and otherwise the error code to send. Upper-casing first is why the
    // filter is compared with "NATIVE".
    std::string s = upper(word);
    if (!s.empty() && s[0] == '!') {
        sel.exclude = true;
        s.erase(0, 1);
    }
    // The filter is cut off before the dot is looked for, so a dot inside it can't be mistaken for
    // the start of the format.
    if (const size_t colon = s.find(':'); colon != std::string::npos) {
        const std::string filter = s.substr(colon + 1);
        s = s.substr(0, colon);
        if (sel.exclude) return "ARGUMENTS";
        if (filter != "NATIVE") return "UNSUPPORTED";
    }
    sel.format = "*";
    if (const size_t dot = s.find('.'); dot != std::string::npos) {
        // As in info4, the star makes "2" cover "2D".
        sel.format = s.substr(dot + 1) + "*";
        s = s.substr(0, dot);
    }
    if (s.empty() || !codeChars(s, "_") || !codeChars(sel.format, "")) return "ARGUMENTS";
    sel.stream = s;
    return nullptr;
}

void startTransfer(SeedLinkSession& session, bool dialup) {
    // ENDFETCH overrides what each station's own DATA or FETCH had set.
    if (dialup)
        for (SeedLinkRequest& r : session.requests) r.dialup = true;
    session.phase = SeedLinkPhase::Transfer;
}

// The 3.1 uni-station action commands (DATA, FETCH, TIME without STATION) start the transfer.
void startUniStation(SeedLinkSession& session) {
    // With no STATION given, the one request covers all stations of the ring. It is copied into
    // `requests` because the transfer code looks nowhere else.
    session.uniStation.pattern = "*";
    session.requests = {session.uniStation};
    session.phase = SeedLinkPhase::Transfer;
}

void commandStation(SeedLinkSession& session, const SeedLinkConfig& config,
                    const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    SeedLinkRequest request;
    std::string pattern;
    bool good = false;
    // 3.1 gives the station and then, optionally, the network: "STATION ABC XX" becomes "XX_ABC",
    // and without a network "*_ABC". 4.0 gives the joined pattern as one word. Any other number of
    // words leaves `good` false.
    if (session.protocol == 3 && (args.size() == 2 || args.size() == 3)) {
        const std::string station = upper(args[1]);
        const std::string network = args.size() == 3 ? upper(args[2]) : "*";
        good = station.size() <= 10 && network.size() <= 10 && codeChars(station, "") &&
               codeChars(network, "");
        pattern = network + "_" + station;
    } else if (session.protocol == 4 && args.size() == 2) {
        pattern = upper(args[1]);
        good = pattern.size() <= 64 && codeChars(pattern, "_");
    }
    // Past the limit one rejected request stands for every further STATION, so that their
    // SELECT and DATA are refused without storing anything more.
    const bool full = session.requests.size() >= config.maxStations;
    request.pattern = pattern;
    // A bad STATION is stored too, marked rejected. Were it dropped, the SELECT and DATA that
    // follow it would change the request of the station before.
    request.rejected = !good || full;
    // With a limit of 3, the fourth STATION is stored as rejected, which makes four entries; the
    // fifth finds 4 != 3 and stores nothing, so the rejected one stays last.
    if (!full || session.requests.size() == config.maxStations)
        session.requests.push_back(std::move(request));
    // Set after a failure as well: from here on DATA waits for END and no longer starts a
    // uni-station transfer.
    session.multiStation = true;
    if (!good) return error(session, out, "ARGUMENTS", "bad station pattern");
    if (full) return error(session, out, "LIMIT", "too many STATION requests");
    ok(session, out);
}

void commandSelect(SeedLinkSession& session, const SeedLinkConfig& config,
                   const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    SeedLinkRequest* request = currentRequest(session);
    if (!request) return error(session, out, "UNEXPECTED", "SELECT before STATION");
    if (request->rejected) return error(session, out, "UNEXPECTED", "its STATION failed");
    if (args.size() == 1) {
        if (session.protocol == 4)
            return error(session, out, "ARGUMENTS", "empty SELECT is not allowed in v4");
        // A bare SELECT in 3.1 drops the selectors given so far, which selects all streams again.
        request->selectors.clear();
        return ok(session, out);
    }
    // The new selectors are gathered apart, so one bad word or a passed limit leaves the request
    // as it was.
    std::vector<SeedLinkSelector> added;
    for (size_t i = 1; i < args.size(); ++i) {
        SeedLinkSelector sel;
        if (session.protocol == 3) {
            if (!parseSelector3(upper(args[i]), sel))
                return error(session, out, "ARGUMENTS", "bad selector");
        } else if (const char* code = parseSelector4(args[i], sel)) {
            return error(session, out, code, "bad selector");
        }
        added.push_back(sel);
    }
    // The limit covers all selectors of the station, not those of one command.
    if (request->selectors.size() + added.size() > config.maxSelectors)
        return error(session, out, "LIMIT", "too many selectors");
    request->selectors.insert(request->selectors.end(), added.begin(), added.end());
    ok(session, out);
}

// DATA, FETCH and TIME: the start of a station's transfer.
void commandData(SeedLinkSession& session, const std::string& command,
                 const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    SeedLinkRequest* request = currentRequest(session);
    if (!request) return error(session, out, "UNEXPECTED", command + " before STATION");
    if (request->rejected) return error(session, out, "UNEXPECTED", "its STATION failed");
    // Works on a copy that keeps the pattern and selectors, and stores it at the end, so a refused
    // command changes nothing.
    SeedLinkRequest r = *request;
    // A repeated DATA replaces the earlier one completely, so its position and window are cleared
    // first. In both times 0 means "no limit".
    r.haveSeq = r.fromOldest = r.seq24 = false;
    r.seq = 0;
    r.startMicros = r.endMicros = 0;
    r.dialup = command == "FETCH";
    if (session.protocol == 3 && command == "TIME") {
        if (args.size() < 2 || args.size() > 3 || !parseTime3(args[1], r.startMicros) ||
            (args.size() == 3 && !parseTime3(args[2], r.endMicros)))
            return error(session, out, "ARGUMENTS", "bad time");
        r.fromOldest = true;
    } else if (session.protocol == 3) {
        if (args.size() > 3) return error(session, out, "ARGUMENTS", "too many arguments");
        if (args.size() >= 2) {
            // Some clients (ObsPy) write the number with a "0x" in front.
            std::string hex = args[1];
            if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
                hex.erase(0, 2);
            // Sixteen hex digits are 64 bits, so after this test stoull can neither overflow nor
            // meet a character it can't read.
            if (hex.empty() || hex.size() > 16 || !std::all_of(hex.begin(), hex.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                }))
                return error(session, out, "ARGUMENTS", "bad sequence number");
            r.seq = std::stoull(hex, nullptr, 16);
            r.haveSeq = true;
            // Up to six digits, as the packets show them, are the low 24 bits of a number; a
            // longer one is taken as the full number.
            r.seq24 = hex.size() <= 6;
        }
        if (args.size() == 3 && !parseTime3(args[2], r.startMicros))
            return error(session, out, "ARGUMENTS", "bad time");
    } else {
        if (args.size() > 4) return error(session, out, "ARGUMENTS", "too many arguments");
        if (args.size() >= 2) {
            const std::string seq = upper(args[1]);
            if (seq == "ALL") {
                r.fromOldest = true;
            } else {
                // 4.0 numbers are decimal. Nineteen nines are still below 2^64, so stoull cannot
                // overflow.
                if (seq.empty() || seq.size() > 19 ||
                    !std::all_of(seq.begin(), seq.end(), [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c));
                    }))
                    return error(session, out, "ARGUMENTS", "bad sequence number");
                // Sequence numbers are counted per station, so one number has no meaning for
                // several stations at once.
                if (hasWildcard(r.pattern))
                    return error(session, out, "ARGUMENTS",
                                 "using sequence number with station wildcard is not supported");
                r.seq = std::stoull(seq);
                r.haveSeq = true;
            }
        }
        if (args.size() >= 3 && !parseTime4(args[2], r.startMicros))
            return error(session, out, "ARGUMENTS", "bad start time");
        if (args.size() >= 4 && !parseTime4(args[3], r.endMicros))
            return error(session, out, "ARGUMENTS", "bad end time");
        // An empty window is refused too: the end has to be later than the start.
        if (r.endMicros != 0 && r.endMicros <= r.startMicros)
            return error(session, out, "ARGUMENTS", "end time before start time");
    }
    *request = r;
    // In a multi-station handshake the client is told OK and the transfer waits for END.
    if (session.multiStation) return ok(session, out);
    startUniStation(session);  // 3.1 uni-station: an action, no reply
}

void command(SeedLinkSession& session, const SeedLinkConfig& config, const RecordRing& ring,
             std::string_view line, int64_t nowMicros, std::vector<SeedLinkChunk>& out) {
    // Once data flows the client gets packets only: no reply line may break into them.
    const bool handshake = session.phase == SeedLinkPhase::Handshake;
    if (!printable(line)) {
        // During a transfer such a line is dropped without a word.
        if (handshake) error(session, out, "UNSUPPORTED", "not a command");
        return;
    }
    const std::vector<std::string> args = splitWords(line);
    // A line ended by <cr><lf> reaches command() twice, the second time empty; that empty line
    // ends here.
    if (args.empty()) return;
    const std::string cmd = upper(args[0]);

    if (cmd == "BYE") {
        session.close = true;
        return;
    }
    if (session.phase == SeedLinkPhase::Ended) return;  // dial-up over: only BYE counts
    // INFO is answered before the command count and before the version is fixed, so it may be
    // asked ahead of SLPROTO and also while data flows, where its packets take their place between
    // the data packets.
    if (cmd == "INFO") {
        if (session.protocol == 4) return info4(config, ring, args, out);
        return info3(config, ring, args.size() > 1 ? upper(args[1]) : "", nowMicros, out);
    }
    if (!handshake) return;  // data flows: other commands are ignored

    // With a limit of 100 the 101st command ends the connection. Batch mode is lifted around the
    // message so that the client learns why.
    if (++session.commands > config.maxCommands) {
        const bool wasBatch = session.batch;
        session.batch = false;
        error(session, out, "LIMIT", "too many commands");
        session.batch = wasBatch;
        session.close = true;
        return;
    }
    // HELLO leaves the version open, so SLPROTO may still follow it.
    if (cmd == "HELLO") {
        text(out, helloLine(config) + " :: SLPROTO:3.1 SLPROTO:4.0 CAP NSWILDCARD BATCH\r\n" +
                      config.organization + "\r\n");
        return;
    }
    // Whatever command comes first after HELLO or INFO settles the version. Without an SLPROTO the
    // session stays with the protocol it began with.
    const bool firstCommand = !session.versionFixed;
    session.versionFixed = true;
    if (cmd == "SLPROTO") {
        if (!firstCommand) return error(session, out, "UNEXPECTED", "SLPROTO must come first");
        if (args.size() != 2) return error(session, out, "ARGUMENTS", "SLPROTO needs a version");
        if (args[1] == "4.0" || args[1] == "4") {
            session.protocol = 4;
        } else if (args[1] != "3.0" && args[1] != "3.1" && args[1] != "3") {
            return error(session, out, "UNSUPPORTED", "unsupported protocol version");
        }
        return text(out, "OK\r\n");
    }
    if (cmd == "USERAGENT") {
        // Skips the nine letters and one blank. The min keeps substr from throwing on a bare
        // "USERAGENT", which is shorter than ten.
        session.userAgent = std::string(line.substr(std::min(line.size(), size_t{10})));
        return ok(session, out);
    }
    if (cmd == "STATION") return commandStation(session, config, args, out);
    if (cmd == "SELECT") return commandSelect(session, config, args, out);
    if (cmd == "DATA" || (session.protocol == 3 && (cmd == "FETCH" || cmd == "TIME")))
        return commandData(session, cmd, args, out);
    if (cmd == "END" || cmd == "ENDFETCH") {
        // In batch mode this error is sent all the same; otherwise the client would get neither
        // data nor an answer to its END.
        if (!session.multiStation || session.requests.empty()) {
            const bool wasBatch = session.batch;
            session.batch = false;
            error(session, out, "UNEXPECTED", "no STATION requested");
            session.batch = wasBatch;
            return;
        }
        // Success gets no reply line: the next thing the client reads is a packet.
        return startTransfer(session, cmd == "ENDFETCH");
    }
    if (session.protocol == 3) {
        if (cmd == "BATCH") {
            // Sent by text() and not by ok(), which would keep quiet if BATCH were given a second
            // time.
            text(out, "OK\r\n");
            session.batch = true;
            return;
        }
        if (cmd == "CAPABILITIES") return ok(session, out);
        if (cmd == "CAT") {
            std::string list;
            for (const StationSpan& s : snapshotStations(ring)) {
                char row[64];
                // snprintf cuts overlong codes to fit the row. The organization may be of any
                // length, so it is appended outside the buffer.
                std::snprintf(row, sizeof row, "%-2s %-5s ", s.network.c_str(), s.station.c_str());
                list += row + config.organization + "\r\n";
            }
            return text(out, list + "END\r\n");
        }
    }
    if (cmd == "AUTH") return error(session, out, "UNSUPPORTED", "no authentication here");
    error(session, out, "UNSUPPORTED", "command not recognized");
}

// ---- data transfer --------------------------------------------------------------------------

bool selected(const SeedLinkSession& session, const SeedLinkRequest& request, const Record& r) {
    // Builds the record's stream and format in the shape the session's selectors were parsed to:
    // "00BHZ" and "D" for 3.1, "00_B_H_Z" and "2D" for 4.0.
    std::string stream, format;
    if (session.protocol == 3) {
        // An empty location becomes two blanks, as parseSelector3 writes "--".
        stream = (r.location + "  ").substr(0, 2) + r.channel;
        format = "D";
    } else {
        stream = seedLinkStreamId(r.location, r.channel);
        format = "2D";
    }
    // An exclusion wins wherever it stands in the list. With "BH?" and "!BHE", BHZ passes and BHE
    // and LHZ don't; with "!BHE" alone everything but BHE passes; with no selectors everything
    // does.
    bool anyPositive = false, positive = false;
    for (const SeedLinkSelector& sel : request.selectors) {
        const bool match = seedLinkMatch(sel.stream, stream) && seedLinkMatch(sel.format, format);
        if (sel.exclude) {
            if (match) return false;
        } else {
            anyPositive = true;
            positive = positive || match;
        }
    }
    return !anyPositive || positive;
}

bool inWindow(const SeedLinkRequest& request, const Record& r) {
    // The window includes its start and excludes its end, and a record that overlaps it in part is
    // sent whole. At 100 samples a second a record whose last sample is 10 ms before the start
    // ends exactly on it and is left out.
    if (request.startMicros != 0 && packetEndMicros(r) <= request.startMicros) return false;
    if (request.endMicros != 0 && r.startMicros >= request.endMicros) return false;
    return true;
}

uint64_t firstSequence(const SeedLinkRequest& request, const RecordRing& ring,
                       const std::string& key) {
    // Picks where a station's cursor starts: at the number asked for, else at the start time, else
    // at the oldest record, else at the next one to arrive.
    const uint64_t next = nextSequence(ring, key);
    if (request.haveSeq) {
        uint64_t seq = request.seq;
        if (request.seq24) {
            // The newest sequence number at or before the station's next one with these low
            // 24 bits.
            seq = (next & ~uint64_t{0xffffff}) | (request.seq & 0xffffff);
            // With next 0x1000005, "000003" gives 0x1000003. "FFFFF0" gives 0x1FFFFF0, which lies
            // ahead, so 2^24 is taken off and 0xFFFFF0 remains. When there is no earlier round to
            // go back to, as with next 0x10 and "000020", the client waits for new records.
            if (seq > next) seq = seq >= (uint64_t{1} << 24) ? seq - (uint64_t{1} << 24) : next;
        }
        // A number beyond what the station has reached means waiting for its next record.
        seq = std::min(seq, next);
        // Records older than the start time would only be looked at and skipped.
        if (request.startMicros != 0)
            seq = std::max(seq, sequenceFromTime(ring, key, request.startMicros));
        return seq;
    }
    if (request.startMicros != 0) return sequenceFromTime(ring, key, request.startMicros);
    // Zero lies at or before every sequence number, so reading begins with the oldest record held.
    if (request.fromOldest) return 0;
    return next;
}

void addStations(SeedLinkSession& session, const RecordRing& ring) {
    // Runs at each pump, so stations that turn up later are found too. Those already in the map
    // are skipped, which leaves their cursors alone.
    for (const std::string& key : stationKeys(ring)) {
        if (session.stations.count(key)) continue;
        SeedLinkStationState state;
        // The first request that matches takes the station, so the order of the STATION commands
        // decides where patterns overlap and no record is sent twice.
        for (size_t i = 0; i < session.requests.size(); ++i) {
            const SeedLinkRequest& r = session.requests[i];
            if (!r.rejected && seedLinkMatch(r.pattern, key)) {
                state.request = static_cast<int>(i);
                break;
            }
        }
        if (state.request >= 0) {
            const SeedLinkRequest& r = session.requests[static_cast<size_t>(state.request)];
            // A station that appears while data flows is new data from its first record on.
            state.cursor.next[key] =
                session.stationsKnown && !r.haveSeq ? 0 : firstSequence(r, ring, key);
            // A dial-up transfer covers what the ring holds at this moment; this is the first
            // number it no longer sends.
            state.dialupEnd = nextSequence(ring, key);
        }
        // A station that no request wants is stored as well, so its key isn't matched again at
        // every pump.
        session.stations.emplace(key, std::move(state));
    }
    // Set after the first pass, to tell stations present at the start from those that appear
    // later.
    session.stationsKnown = true;
}

void emit(const SeedLinkSession& session, const Record& r, std::vector<SeedLinkChunk>& out) {
    if (session.protocol == 3) {
        // 3.1 packets have a fixed size, eight bytes of header and a 512-byte record, and carry no
        // length, so a record of another size would throw the client out of step.
        if (r.bytes.size() != 512) return;
        std::string p = "SL" + hex6(r.sequence);
        p.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
        out.push_back({true, std::move(p)});
    } else {
        packet4('2', 'D', r.sequence, stationKey(r.network, r.station),
                std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()), out);
    }
}

// Whether a request has nothing more to send, ever.
bool requestFinished(const SeedLinkSession& session, size_t index) {
    const SeedLinkRequest& r = session.requests[index];
    // Without dial-up and without an end time a request goes on for as long as the connection
    // does.
    if (!r.dialup && r.endMicros == 0) return false;
    // A request that no known station belongs to counts as finished.
    for (const auto& [key, state] : session.stations)
        if (state.request == static_cast<int>(index) && !state.done) return false;
    return true;
}

}  // namespace

// Stations, streams and formats are all compared through this function. The callers above
// upper-case their patterns first.
bool seedLinkMatch(std::string_view pattern, std::string_view text) {
    return matchPattern(pattern, text);
}

std::string seedLinkStreamId(const std::string& location, const std::string& channel) {
    // "00" and "BHZ" give "00_B_H_Z"; an empty location gives "_B_H_Z". A channel that isn't three
    // characters long is kept in one piece.
    std::string id = location + "_";
    if (channel.size() == 3) {
        id += channel[0];
        id += '_';
        id += channel[1];
        id += '_';
        id += channel[2];
    } else {
        id += channel;
    }
    return id;
}

// Returns how many bytes were used; the caller has to offer the rest again. A line that isn't
// complete yet waits in session.line for the next call.
size_t seedLinkReceive(SeedLinkSession& session, const SeedLinkConfig& config,
                       const RecordRing& ring, std::string_view bytes, int64_t nowMicros,
                       std::vector<SeedLinkChunk>& out) {
    // Output still waiting in `out` counts towards the limit too, so a client that sends commands
    // without reading the replies is held up.
    size_t replied = 0;
    for (const SeedLinkChunk& c : out) replied += c.bytes.size();
    size_t used = 0;
    while (used < bytes.size()) {
        // The total changes when a command has run, so reading stops between commands and not
        // inside one. The last reply may pass the limit by its own size.
        if (session.close || replied > config.maxReplyBytes) break;
        const char c = bytes[used++];
        if (c == '\r' || c == '\n') {
            const std::string line = std::move(session.line);
            // A moved-from string has no definite content, so it is emptied before the next line
            // is gathered.
            session.line.clear();
            const size_t before = out.size();
            command(session, config, ring, line, nowMicros, out);
            for (size_t i = before; i < out.size(); ++i) replied += out[i].bytes.size();
            continue;
        }
        // The line and its <cr><lf> must fit in the protocol's 255 bytes.
        if (session.line.size() + 2 >= kMaxLine) {
            // The line has reached 253 characters, which with its ending make 255, and one more
            // has come. Batch mode is lifted so that the message is sent, and stays off because
            // the connection closes.
            session.batch = false;
            error(session, out, "LIMIT", "command line too long");
            session.close = true;
            session.line.clear();
            break;
        }
        session.line += c;
    }
    // Once the connection is to close nothing more is read.
    return session.close ? bytes.size() : used;
}

// Returns the number of records looked at, not sent: with selectors that drop everything the
// caller still sees that the cursors moved on. `maxRecords` is one budget for all stations of the
// call.
size_t seedLinkPump(SeedLinkSession& session, const SeedLinkConfig& /*config*/,
                    const RecordRing& ring, size_t maxRecords, std::vector<SeedLinkChunk>& out) {
    if (session.phase != SeedLinkPhase::Transfer || session.close) return 0;
    addStations(session, ring);
    size_t looked = 0;
    for (auto& [key, state] : session.stations) {
        if (state.request < 0 || state.done || looked >= maxRecords) continue;
        const SeedLinkRequest& request = session.requests[static_cast<size_t>(state.request)];
        // The cursor moves past all records returned here, whether they are then sent or dropped.
        const std::vector<RecordPtr> records = takeNew(ring, state.cursor, maxRecords - looked);
        looked += records.size();
        int64_t newestStart = 0;
        for (const RecordPtr& r : records) {
            // Records that arrived after the transfer began aren't part of a dial-up.
            if (request.dialup && r->sequence >= state.dialupEnd) break;
            if (request.endMicros != 0) {
                // Noted before the selectors are applied, so streams the client didn't choose
                // count as well when the end of the window is judged. Once set, the mark stays.
                bool& passed = state.passed[r->location + "." + r->channel];
                passed = passed || r->startMicros >= request.endMicros;
                newestStart = std::max(newestStart, r->startMicros);
            }
            if (selected(session, request, *r) && inWindow(request, *r)) emit(session, *r, out);
        }
        // Reached or passed, since the cursor can jump over the end when records leave the ring. A
        // station with nothing to send is done at once.
        if (request.dialup && state.cursor.next[key] >= state.dialupEnd) state.done = true;
        // A time window is over once the data of every stream of the station has moved past
        // its end (or, for a stream that stopped, once the others are well past it).
        if (request.endMicros != 0 && !state.passed.empty()) {
            // With an end of 12:00:00 and one stream silent since 11:58, the station is done when
            // another stream delivers a record starting at 12:05:00 or later.
            const bool all = std::all_of(state.passed.begin(), state.passed.end(),
                                         [](const auto& p) { return p.second; });
            const bool any = std::any_of(state.passed.begin(), state.passed.end(),
                                         [](const auto& p) { return p.second; });
            if (all || (any && newestStart >= request.endMicros + kStoppedStreamMicros))
                state.done = true;
        }
    }
    // END needs every request to be finished; a single open-ended one keeps the session in
    // Transfer.
    bool finished = !session.requests.empty();
    for (size_t i = 0; i < session.requests.size() && finished; ++i)
        finished = requestFinished(session, i);
    if (finished) {
        // Appended after this call's packets, so it is the last thing the data transfer sends.
        out.push_back({true, "END"});
        session.phase = SeedLinkPhase::Ended;
    }
    return looked;
}

}  // namespace orvex::station
