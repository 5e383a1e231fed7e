/*
 * Speaks the server side of SeedLink 3.1 and 4.0 for one client, without a socket: bytes come in,
 * chunks of output go out. seedLinkReceive gathers command lines and runs them, and the handshake
 * commands build the session's list of requests. END, or a 3.1 DATA, FETCH or TIME without
 * STATION, moves the phase to Transfer. From there seedLinkPump walks the ring, gives each station
 * to the first accepted request that matches it and emits the selected records until every request
 * is finished. INFO replies come from the ring's summary and the shared table of connections.
 */
#include "station/seedlink/seedlink_session.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "station/common/code_pattern.h"
#include "station/common/json_text.h"
#include "station/common/utc_time.h"
#include "station/common/xml_text.h"
#include "station/mseed/record_header.h"
#include "station/mseed/record_packer.h"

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
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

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

bool printable(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Tab passes because splitWords takes it as a separator. Other control bytes and
        // everything from 0x7f up fail, so that they never reach a stored user agent or an error
        // text.
        return u == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

// Characters a code or a pattern over codes may hold.
bool codeChars(std::string_view s, std::string_view extra) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '?' || c == '*' ||
               extra.find(c) != std::string_view::npos;
    });
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// ---- time -----------------------------------------------------------------------------------

// 3.1 "YYYY,M,D,h,m,s" and 4.0 "YYYY-MM-DDThh:mm:ss[.ffffff]Z"; false when the text is not
// such a time or names one the calendar does not have.
bool parseTime(int protocol, std::string_view text, int64_t& micros) {
    const auto t = parseTimeText(
        text, protocol == 4 ? TimeSpelling::SeedLinkIso : TimeSpelling::SeedLinkCommas);
    if (!t) return false;
    micros = *t;
    return true;
}

int64_t periodMicros(double sampleRate) {
    // Rounded to the nearest microsecond: 100 Hz gives 10000 and 3 Hz gives 333333. A rate of zero
    // or less gives 0, which also avoids the division, and the packet then ends at its last
    // sample.
    return sampleRate > 0 ? static_cast<int64_t>(1e6 / sampleRate + 0.5) : 0;
}

// The time of the sample after a record's last: the end of the packet as the protocol has it.
int64_t packetEndMicros(const Record& r) {
    // At 100 Hz a record whose last sample is at 9.99 s ends at 10.00 s, where the next record
    // without a gap begins. inWindow compares this end with a window's start.
    return r.endMicros + periodMicros(r.sampleRate);
}

// The same for the newest record of a stream.
int64_t streamEndMicros(const StreamSummary& s) {
    return s.lastEndMicros + periodMicros(s.lastSampleRate);
}

// ---- what the ring holds, for INFO and station discovery --------------------------------------

std::vector<std::string> stationKeys(const RecordRing& ring) {
    // The keys are copied while the ring's mutex is held and returned after it is released, so
    // callers can match patterns and ask the ring for sequence numbers without holding it.
    std::vector<std::string> keys;
    std::lock_guard lock(ring.mutex);
    for (const auto& [key, next] : ring.nextSeq) keys.push_back(key);
    return keys;
}

// ---- replies --------------------------------------------------------------------------------

std::string helloLine(const SeedLinkConfig& config) {
    return "SeedLink v4.0 (" + config.software + ")";
}

// HELLO's first line: the implementation and what it can do. INFO's software attribute (3.1)
// and field (4.0) carry the same line, so that a client that reads only INFO learns as much.
std::string softwareLine(const SeedLinkConfig& config) {
    return helloLine(config) + " :: SLPROTO:3.1 SLPROTO:4.0 CAP NSWILDCARD BATCH";
}

const std::string& stationDescription(const SeedLinkConfig& config) {
    return config.stationDescription.empty() ? config.organization : config.stationDescription;
}

void text(std::vector<SeedLinkChunk>& out, std::string line) {
    out.push_back({false, std::move(line)});
}

void ok(const SeedLinkSession& session, std::vector<SeedLinkChunk>& out) {
    // After BATCH a client gets no OK and no ERROR for its handshake commands, apart from those
    // that write with text() or lift the batch flag for one reply.
    if (!session.batch) text(out, "OK\r\n");
}

// 3.1 has no error codes; 4.0 gives the code and a text.
void error(const SeedLinkSession& session, std::vector<SeedLinkChunk>& out, const char* code,
           const std::string& message) {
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
    const std::vector<std::string> records =
        packTextRecords("SL", "INFO", isError ? "ERR" : "INF", nowMicros, xml);
    // The 8 characters in front have the length of "SL" and six hex digits in emit, so a 3.1
    // client reads the same header size for INFO and for data.
    for (size_t i = 0; i < records.size(); ++i)
        out.push_back({true, (i + 1 < records.size() ? "SLINFO *" : "SLINFO  ") + records[i]});
}

void packet4(char format, char subformat, uint64_t seq, const std::string& stationId,
             const std::string& payload, std::vector<SeedLinkChunk>& out) {
    // A packet is "SE", the two format characters, the payload length in 4 bytes, the sequence
    // number in 8, the length of the station id in one byte, the id and the payload. Both numbers
    // go out lowest byte first: a payload of 512 bytes writes 00 02 00 00. With the id "XX_ABC"
    // the header takes 17 + 6 = 23 bytes.
    std::string p = "SE";
    p += format;
    p += subformat;
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) p += static_cast<char>((length >> (8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) p += static_cast<char>((seq >> (8 * i)) & 0xff);
    p += static_cast<char>(stationId.size());
    p += stationId;
    p += payload;
    out.push_back({true, std::move(p)});
}

std::string xmlRoot(const SeedLinkConfig& config) {
    return "<seedlink software=\"" + xmlEscape(softwareLine(config)) + "\" organization=\"" +
           xmlEscape(config.organization) + "\" started=\"" + slashedTime(config.startedMicros) +
           "\"";
}

std::string hex6(uint64_t seq) {
    char buf[16];
    // 3.1 carries the low 24 bits only: 0x1000005 is written as 000005. firstSequence puts the
    // high bits back when a client resumes with such a number.
    std::snprintf(buf, sizeof buf, "%06" PRIX64, seq & 0xffffff);
    return buf;
}

// ---- the clients, for INFO CONNECTIONS -------------------------------------------------------

const char* phaseName(SeedLinkPhase phase) {
    switch (phase) {
        case SeedLinkPhase::Handshake:
            return "handshake";
        case SeedLinkPhase::Transfer:
            return "transfer";
        case SeedLinkPhase::Ended:
            return "ended";
    }
    return "";
}

bool dialup(const SeedLinkSession& s) {
    return std::any_of(s.requests.begin(), s.requests.end(),
                       [](const SeedLinkRequest& r) { return r.dialup && !r.rejected; });
}

// The stations a client follows, each with the next sequence number it is to get.
std::vector<std::pair<std::string, uint64_t>> followed(const SeedLinkSession& s) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const auto& [key, state] : s.stations) {
        // Stations no request matched stay in the map so that addStations does not look at them
        // again; the client does not follow them.
        if (state.request < 0) continue;
        const auto next = state.cursor.next.find(key);
        out.emplace_back(key, next == state.cursor.next.end() ? 0 : next->second);
    }
    return out;
}

std::vector<const SeedLinkConnection*> connectionsOf(const SeedLinkConfig& config) {
    std::vector<const SeedLinkConnection*> out;
    // The pointers go into the shared table, and each entry points to a session its client owns,
    // so they hold only while that client stays in the table. They are used within one INFO and
    // not kept.
    if (config.connections)
        for (const auto& [id, c] : config.connections->clients)
            if (c.session) out.push_back(&c);
    return out;
}

// 3.1: each client under the station it follows (once for each), as <connection> elements; a
// client that follows none yet under network "SL", name "CLIENT". Its address and port only for
// a trusted asker.
std::string connections3(const SeedLinkConfig& config, const SeedLinkSession& asker) {
    std::string xml;
    for (const SeedLinkConnection* c : connectionsOf(config)) {
        const SeedLinkSession& s = *c->session;
        auto stations = followed(s);
        if (stations.empty()) stations.emplace_back("SL_CLIENT", 0);
        for (const auto& [key, next] : stations) {
            const size_t bar = key.find('_');
            xml +=
                "<station name=\"" + xmlEscape(key.substr(bar + 1)) + "\" network=\"" +
                xmlEscape(key.substr(0, bar)) + "\" description=\"SeedLink " +
                (s.protocol == 4 ? "4.0" : "3.1") + " over " + c->transport +
                "\" begin_seq=\"000000\" end_seq=\"000000\" stream_check=\"enabled\">\n<connection";
            if (asker.peerTrusted)
                xml += " host=\"" + xmlEscape(c->address) + "\" port=\"" + std::to_string(c->port) +
                       "\"";
            xml += " ctime=\"" + slashedTime(c->connectedMicros) +
                   "\" begin_seq=\"000000\" current_seq=\"" + hex6(next) +
                   "\" sequence_gaps=\"0\" txcount=\"" + std::to_string(s.packetsSent) +
                   "\" totBytes=\"" + std::to_string(s.bytesSent) +
                   "\" begin_seq_valid=\"yes\" realtime=\"" + (dialup(s) ? "no" : "yes") +
                   "\" end_of_data=\"" + (s.phase == SeedLinkPhase::Ended ? "yes" : "no") +
                   "\"/>\n</station>\n";
        }
        // Stopping here only saves work: info3 finds the document over kMaxInfo and sends its
        // error in place of the cut list.
        if (xml.size() > kMaxInfo) break;
    }
    return xml;
}

// 4.0: the count and each client: transport, protocol, state, times and counts, the stations
// it follows; its address, port and user agent only for a trusted asker.
std::string connections4(const SeedLinkConfig& config, const SeedLinkSession& asker) {
    const auto clients = connectionsOf(config);
    std::string json =
        ",\"connections\":{\"client_count\":" + std::to_string(clients.size()) + ",\"client\":[";
    for (size_t i = 0; i < clients.size(); ++i) {
        const SeedLinkConnection& c = *clients[i];
        const SeedLinkSession& s = *c.session;
        json += std::string(i ? "," : "") +
                "{\"type\":" + jsonString("SeedLink over " + c.transport) + ",\"server_port\":\"" +
                std::to_string(c.serverPort) + "\"" + ",\"protocol_version\":\"" +
                (s.protocol == 4 ? "4.0" : "3.1") + "\"" + ",\"state\":\"" + phaseName(s.phase) +
                "\"" + ",\"connect_time\":" + jsonString(isoTime(c.connectedMicros)) +
                ",\"dialup_mode\":" + (dialup(s) ? "true" : "false") +
                ",\"transmit_packets\":" + std::to_string(s.packetsSent) +
                ",\"transmit_bytes\":" + std::to_string(s.bytesSent);
        if (asker.peerTrusted) {
            // The address stands for the host's name: a name lookup would hold the server up.
            json += ",\"host\":" + jsonString(c.address) +
                    ",\"ip_address\":" + jsonString(c.address) + ",\"client_port\":\"" +
                    std::to_string(c.port) + "\"";
            if (!s.userAgent.empty()) json += ",\"client_id\":" + jsonString(s.userAgent);
        }
        json += ",\"station\":[";
        const auto stations = followed(s);
        for (size_t k = 0; k < stations.size(); ++k)
            json += std::string(k ? "," : "") + "{\"id\":" + jsonString(stations[k].first) +
                    ",\"current_seq\":" + std::to_string(stations[k].second) + "}";
        json += "]}";
        if (json.size() > kMaxInfo) break;
    }
    return json + "]}";
}

void info3(const SeedLinkConfig& config, const RecordRing& ring, const SeedLinkSession& asker,
           const std::string& level, int64_t nowMicros, std::vector<SeedLinkChunk>& out) {
    std::string xml = "<?xml version=\"1.0\"?>\n";
    if (level == "ID") {
        xml += xmlRoot(config) + "/>\n";
    } else if (level == "CAPABILITIES") {
        xml += xmlRoot(config) + ">\n";
        for (const char* name :
             {"dialup", "multistation", "window-extraction", "info:id", "info:capabilities",
              "info:stations", "info:streams", "info:connections"})
            xml += std::string("<capability name=\"") + name + "\"/>\n";
        xml += "</seedlink>\n";
    } else if (level == "STATIONS" || level == "STREAMS") {
        xml += xmlRoot(config) + ">\n";
        for (const StationSummary& s : ringSummary(ring)) {
            xml += "<station name=\"" + xmlEscape(s.station) + "\" network=\"" +
                   xmlEscape(s.network) + "\" description=\"" +
                   xmlEscape(stationDescription(config)) + "\" begin_seq=\"" + hex6(s.firstSeq) +
                   "\" end_seq=\"" + hex6(s.nextSeq) + "\" stream_check=\"enabled\"";
            if (level == "STATIONS") {
                xml += "/>\n";
                continue;
            }
            xml += ">\n";
            for (const StreamSummary& st : s.streams) {
                // Only held streams are listed, though anythingSelected counts the others too,
                // since they may still bring records.
                if (!st.held) continue;
                xml += "<stream location=\"" + xmlEscape(st.location) + "\" seedname=\"" +
                       xmlEscape(st.channel) + "\" type=\"D\" begin_time=\"" +
                       slashedTime(st.firstStartMicros) + "\" end_time=\"" +
                       slashedTime(streamEndMicros(st)) +
                       "\" begin_recno=\"0\" end_recno=\"0\" gap_check=\"disabled\" "
                       "gap_treshold=\"0\"/>\n";
            }
            xml += "</station>\n";
            if (xml.size() > kMaxInfo) break;
        }
        xml += "</seedlink>\n";
    } else if (level == "CONNECTIONS") {
        xml += xmlRoot(config) + ">\n" + connections3(config, asker) + "</seedlink>\n";
    } else {
        xml += xmlRoot(config) + ">\n<error>requested info level is not supported</error>\n" +
               "</seedlink>\n";
        infoPackets3(xml, true, nowMicros, out);
        return;
    }
    // The oversized document is dropped whole and a small one with an error takes its place, so
    // one reply carries at most 262144 characters of XML.
    if (xml.size() > kMaxInfo) {
        infoPackets3("<?xml version=\"1.0\"?>\n" + xmlRoot(config) +
                         ">\n<error>info too large</error>\n</seedlink>\n",
                     true, nowMicros, out);
        return;
    }
    infoPackets3(xml, false, nowMicros, out);
}

void info4(const SeedLinkConfig& config, const RecordRing& ring, const SeedLinkSession& asker,
           const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    const std::string item = args.size() > 1 ? upper(args[1]) : "";
    std::string json = "{\"software\":" + jsonString(softwareLine(config)) +
                       ",\"organization\":" + jsonString(config.organization);
    auto fail = [&](const char* code, const char* message) {
        json += std::string(",\"error\":{\"code\":\"") + code +
                "\",\"message\":" + jsonString(message) + "}}";
        packet4('J', 'E', 0, "", json, out);
    };
    const std::string stationPattern = args.size() > 2 ? args[2] : "*";
    std::string streamPattern = args.size() > 3 ? args[3] : "*";
    std::string formatPattern = "*";
    // The stream argument may carry a format: *_B_H_Z.2 splits into the stream pattern *_B_H_Z and
    // the format pattern 2*, which matches the 2D of this server's records. Without a dot any
    // format passes.
    if (const size_t dot = streamPattern.find('.'); dot != std::string::npos) {
        formatPattern = streamPattern.substr(dot + 1) + "*";
        streamPattern = streamPattern.substr(0, dot);
    }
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
        for (const StationSummary& s : ringSummary(ring)) {
            const std::string id = stationKey(s.network, s.station);
            if (!matchPattern(upper(stationPattern), id)) continue;
            if (!firstStation) json += ",";
            firstStation = false;
            json += "{\"id\":" + jsonString(id) +
                    ",\"description\":" + jsonString(stationDescription(config)) +
                    ",\"start_seq\":" + std::to_string(s.firstSeq) +
                    ",\"end_seq\":" + std::to_string(s.nextSeq) + ",\"backfill\":0";
            if (item == "STREAMS") {
                json += ",\"stream\":[";
                bool firstStream = true;
                for (const StreamSummary& st : s.streams) {
                    const std::string streamId = seedLinkStreamId(st.location, st.channel);
                    if (!st.held || !matchPattern(upper(streamPattern), streamId) ||
                        !matchPattern(upper(formatPattern), "2D"))
                        continue;
                    if (!firstStream) json += ",";
                    firstStream = false;
                    json += "{\"id\":" + jsonString(streamId) +
                            ",\"format\":\"2\",\"subformat\":\"D\",\"origin\":\"native\","
                            "\"start_time\":\"" +
                            isoTime(st.firstStartMicros) + "\",\"end_time\":\"" +
                            isoTime(streamEndMicros(st)) + "\"}";
                }
                json += "]";
            }
            json += "}";
            if (json.size() > kMaxInfo) return fail("LIMIT", "info too large");
        }
        json += "]";
    } else if (item == "CONNECTIONS") {
        json += connections4(config, asker);
        if (json.size() > kMaxInfo) return fail("LIMIT", "info too large");
    } else {
        // At this point json holds just the software and the organization, so the two braces
        // fail() writes close the error object and the document.
        return fail("ARGUMENTS", "requested info item is not supported");
    }
    json += "}";
    packet4('J', 'I', 0, "", json, out);
}

// ---- selection --------------------------------------------------------------------------------

// Whether a request's selectors let a stream through.
bool selected(const SeedLinkSession& session, const SeedLinkRequest& request,
              const std::string& location, const std::string& channel) {
    std::string stream, format;
    // The name to match has the form of the protocol. Location 00 and channel BHZ become 00BHZ in
    // 3.1 and 00_B_H_Z in 4.0; an empty location is padded to two blanks in 3.1 and leaves a
    // leading underscore in 4.0.
    if (session.protocol == 3) {
        stream = (location + "  ").substr(0, 2) + channel;
        format = "D";
    } else {
        stream = seedLinkStreamId(location, channel);
        format = "2D";
    }
    // A matching exclusion decides at once, wherever it stands in the list. With only exclusions,
    // or with no selectors at all, every other stream passes. With the 3.1 selectors BHZ and
    // !10BHZ, 00BHZ passes, 10BHZ is refused, and 00LHZ is refused because no inclusion matched
    // it.
    bool anyPositive = false, positive = false;
    for (const SeedLinkSelector& sel : request.selectors) {
        const bool match = matchPattern(sel.stream, stream) && matchPattern(sel.format, format);
        if (sel.exclude) {
            if (match) return false;
        } else {
            anyPositive = true;
            positive = positive || match;
        }
    }
    return !anyPositive || positive;
}

// Whether some request could ever send a record: each station the ring knows goes to the first
// accepted request that matches it (as the transfer assigns them), and one of its streams must
// pass that request's selectors.
bool anythingSelected(const SeedLinkSession& session, const RecordRing& ring) {
    for (const StationSummary& s : ringSummary(ring)) {
        const std::string key = stationKey(s.network, s.station);
        for (const SeedLinkRequest& r : session.requests) {
            if (r.rejected || !matchPattern(r.pattern, key)) continue;
            for (const StreamSummary& st : s.streams)
                if (selected(session, r, st.location, st.channel)) return true;
            // Later requests never get this station, even if their selectors would let one of its
            // streams through, because addStations also stops at the first match.
            break;
        }
    }
    return false;
}

// ---- handshake commands ---------------------------------------------------------------------

SeedLinkRequest* currentRequest(SeedLinkSession& session) {
    // In 3.1 a client that has sent no STATION works on the session's own uni-station request; 4.0
    // has no such mode, so its SELECT and DATA need a STATION first. back() is valid here because
    // commandStation, which sets multiStation, always leaves at least one request in the list.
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
    // Two dashes stand for a blank location: --BHZ becomes two blanks and BHZ, the form selected()
    // builds for an empty location. A dash left anywhere else makes the last line refuse the
    // selector.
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
    std::string s = upper(word);
    if (!s.empty() && s[0] == '!') {
        sel.exclude = true;
        s.erase(0, 1);
    }
    // The filter is cut off first and then the format, so that 00_B_H_Z.2D:NATIVE leaves 00_B_H_Z
    // as the stream. An exclusion cannot carry a filter. The return value is the error code, null
    // for a good selector.
    if (const size_t colon = s.find(':'); colon != std::string::npos) {
        const std::string filter = s.substr(colon + 1);
        s = s.substr(0, colon);
        if (sel.exclude) return "ARGUMENTS";
        if (filter != "NATIVE") return "UNSUPPORTED";
    }
    sel.format = "*";
    if (const size_t dot = s.find('.'); dot != std::string::npos) {
        // The added star lets a format alone cover its subformats: .2 becomes 2* and .2D becomes
        // 2D*, and both match 2D.
        sel.format = s.substr(dot + 1) + "*";
        s = s.substr(0, dot);
    }
    if (s.empty() || !codeChars(s, "_") || !codeChars(sel.format, "")) return "ARGUMENTS";
    sel.stream = s;
    return nullptr;
}

// Ends the handshake. A transfer that can never send a record ends at once: with "END" when
// every request is bounded (dial-up or a time window), as there is nothing to wait for; by
// closing the connection when some request is real-time, which would otherwise hold its slot
// for ever without a byte.
void startTransfer(SeedLinkSession& session, const RecordRing& ring, bool dialup,
                   std::vector<SeedLinkChunk>& out) {
    // ENDFETCH turns every request into a dial-up, those set by DATA included; with END each keeps
    // what DATA or FETCH gave it.
    if (dialup)
        for (SeedLinkRequest& r : session.requests) r.dialup = true;
    session.phase = SeedLinkPhase::Transfer;
    if (anythingSelected(session, ring)) return;
    bool anyAccepted = false, allBounded = true;
    for (const SeedLinkRequest& r : session.requests) {
        if (r.rejected) continue;
        anyAccepted = true;
        allBounded = allBounded && (r.dialup || r.endMicros != 0);
    }
    // With every STATION refused only ENDFETCH says the client wanted a dial-up.
    const bool bounded = anyAccepted ? allBounded : dialup;
    if (!bounded) {
        session.close = true;
        return;
    }
    out.push_back({true, "END"});
    session.phase = SeedLinkPhase::Ended;
}

// The 3.1 uni-station action commands (DATA, FETCH, TIME without STATION) start the transfer.
void startUniStation(SeedLinkSession& session, const RecordRing& ring,
                     std::vector<SeedLinkChunk>& out) {
    // The pattern matches every station, so each of them goes to this one request with the
    // selectors and times gathered so far. startTransfer gets false because a FETCH has already
    // set the request's dialup flag.
    session.uniStation.pattern = "*";
    session.requests = {session.uniStation};
    startTransfer(session, ring, false, out);
}

void commandStation(SeedLinkSession& session, const SeedLinkConfig& config, const RecordRing& ring,
                    const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    SeedLinkRequest request;
    std::string pattern;
    bool good = false;
    if (session.protocol == 3 && (args.size() == 2 || args.size() == 3)) {
        // 3.1 writes the station before the network: STATION ABC XX gives the pattern XX_ABC, in
        // the order of the ring's keys, and without a network *_ABC.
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
    // The ring knows every station the server will ever have (the station names its streams
    // at start), so a pattern that matches none of them can never match one.
    bool known = false;
    if (good && !full) {
        const std::vector<std::string> keys = stationKeys(ring);
        known = std::any_of(keys.begin(), keys.end(),
                            [&](const std::string& key) { return matchPattern(pattern, key); });
    }
    request.pattern = pattern;
    request.rejected = !good || full || !known;
    // Refused requests are stored as well, because currentRequest takes the last one: otherwise
    // the SELECT and DATA after a refused STATION would change the station before it. With
    // maxStations at 3 the fourth STATION adds a rejected request and the fifth adds nothing, but
    // still finds that one at the end.
    if (!full || session.requests.size() == config.maxStations)
        session.requests.push_back(std::move(request));
    session.multiStation = true;
    if (!good) return error(session, out, "ARGUMENTS", "bad station pattern");
    if (full) return error(session, out, "LIMIT", "too many STATION requests");
    if (!known) return error(session, out, "ARGUMENTS", "no station matches " + pattern);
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
        request->selectors.clear();
        return ok(session, out);
    }
    // The new selectors are collected apart and joined to the request only when all are good and
    // the limit allows them, so a refused SELECT changes nothing.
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
    // The limit holds for the session: every request's selectors count.
    size_t held = session.uniStation.selectors.size();
    for (const SeedLinkRequest& r : session.requests) held += r.selectors.size();
    if (held + added.size() > config.maxSelectors)
        return error(session, out, "LIMIT", "too many selectors");
    request->selectors.insert(request->selectors.end(), added.begin(), added.end());
    ok(session, out);
}

// DATA, FETCH and TIME: the start of a station's transfer.
void commandData(SeedLinkSession& session, const RecordRing& ring, const std::string& command,
                 const std::vector<std::string>& args, std::vector<SeedLinkChunk>& out) {
    SeedLinkRequest* request = currentRequest(session);
    if (!request) return error(session, out, "UNEXPECTED", command + " before STATION");
    if (request->rejected) return error(session, out, "UNEXPECTED", "its STATION failed");
    // The work is done on a copy that replaces the request only at the end, so a refused command
    // leaves an earlier DATA in force. Clearing these fields makes a repeated DATA start afresh,
    // while the pattern and the selectors stay.
    SeedLinkRequest r = *request;
    r.haveSeq = r.fromOldest = r.seq24 = false;
    r.seq = 0;
    r.startMicros = r.endMicros = 0;
    r.dialup = command == "FETCH";
    if (session.protocol == 3 && command == "TIME") {
        // TIME needs a start; without an end endMicros stays 0, which stands for an open window
        // that never finishes.
        if (args.size() < 2 || args.size() > 3 || !parseTime(3, args[1], r.startMicros) ||
            (args.size() == 3 && !parseTime(3, args[2], r.endMicros)))
            return error(session, out, "ARGUMENTS", "bad time");
        if (r.endMicros != 0 && r.endMicros <= r.startMicros)
            return error(session, out, "ARGUMENTS", "end time before start time");
        r.fromOldest = true;
    } else if (session.protocol == 3) {
        if (args.size() > 3) return error(session, out, "ARGUMENTS", "too many arguments");
        if (args.size() >= 2) {
            // Some clients (ObsPy) write the number with a "0x" in front.
            std::string hex = args[1];
            if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
                hex.erase(0, 2);
            if (hex.empty() || hex.size() > 16 || !std::all_of(hex.begin(), hex.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                }))
                return error(session, out, "ARGUMENTS", "bad sequence number");
            r.seq = std::stoull(hex, nullptr, 16);
            r.haveSeq = true;
            // Up to six digits is the 24-bit number a 3.1 packet carries, which firstSequence
            // completes; a longer one is taken as the full number. 00001F gives 31 with seq24 set.
            r.seq24 = hex.size() <= 6;
        }
        if (args.size() == 3 && !parseTime(3, args[2], r.startMicros))
            return error(session, out, "ARGUMENTS", "bad time");
    } else {
        if (args.size() > 4) return error(session, out, "ARGUMENTS", "too many arguments");
        if (args.size() >= 2) {
            const std::string seq = upper(args[1]);
            if (seq == "ALL") {
                r.fromOldest = true;
            } else {
                // Any 19 decimal digits fit in an unsigned 64-bit number, so stoull cannot
                // overflow below.
                if (seq.empty() || seq.size() > 19 ||
                    !std::all_of(seq.begin(), seq.end(), [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c));
                    }))
                    return error(session, out, "ARGUMENTS", "bad sequence number");
                // Each station counts its own sequence, so one number cannot be the place to
                // resume for several stations.
                if (hasWildcard(r.pattern))
                    return error(session, out, "ARGUMENTS",
                                 "using sequence number with station wildcard is not supported");
                r.seq = std::stoull(seq);
                r.haveSeq = true;
            }
        }
        if (args.size() >= 3 && !parseTime(4, args[2], r.startMicros))
            return error(session, out, "ARGUMENTS", "bad start time");
        if (args.size() >= 4 && !parseTime(4, args[3], r.endMicros))
            return error(session, out, "ARGUMENTS", "bad end time");
        if (r.endMicros != 0 && r.endMicros <= r.startMicros)
            return error(session, out, "ARGUMENTS", "end time before start time");
    }
    *request = r;
    if (session.multiStation) return ok(session, out);
    startUniStation(session, ring, out);  // 3.1 uni-station: an action, no reply
}

// Counts a handshake command against the session's limit; past it the client is told and the
// connection closes.
bool countCommand(SeedLinkSession& session, const SeedLinkConfig& config,
                  std::vector<SeedLinkChunk>& out) {
    if (++session.commands <= config.maxCommands) return true;
    const bool wasBatch = session.batch;
    // The batch flag is lifted for this one reply, since error() says nothing while it is set and
    // the client would see only a closed connection.
    session.batch = false;
    error(session, out, "LIMIT", "too many commands");
    session.batch = wasBatch;
    session.close = true;
    return false;
}

// Whether an INFO may run now: a burst, then one per interval. Sets the time the next may run
// when none may.
bool infoAllowed(SeedLinkSession& session, const SeedLinkConfig& config, int64_t nowMicros) {
    if (config.infoIntervalMicros <= 0) return true;
    const int burst = std::max(1, config.infoBurst);
    // A negative count marks a session that has not been paced yet; it starts with the full burst.
    if (session.infoTokens < 0) {
        session.infoTokens = burst;
        session.infoRefilledMicros = nowMicros;
    }
    // A clock set back earns nothing until it has caught up again.
    if (nowMicros < session.infoRefilledMicros) session.infoRefilledMicros = nowMicros;
    // With one token per second, none left and the last refill at 10.0 s, a call at 12.5 s earns
    // 2. The refill time moves to 12.0 s and not to 12.5 s, so the half second counts towards the
    // next token.
    const int64_t earned = (nowMicros - session.infoRefilledMicros) / config.infoIntervalMicros;
    if (earned > 0) {
        session.infoTokens =
            static_cast<int>(std::min<int64_t>(burst, session.infoTokens + earned));
        session.infoRefilledMicros += earned * config.infoIntervalMicros;
    }
    if (session.infoTokens > 0) return true;
    session.waitUntilMicros = session.infoRefilledMicros + config.infoIntervalMicros;
    return false;
}

void handshakeCommand(SeedLinkSession& session, const SeedLinkConfig& config,
                      const RecordRing& ring, std::string_view line,
                      const std::vector<std::string>& args, const std::string& cmd,
                      std::vector<SeedLinkChunk>& out) {
    if (cmd == "HELLO") {
        // HELLO returns before the version is fixed, so a client may send it first and still
        // choose 4.0 with SLPROTO.
        text(out, softwareLine(config) + "\r\n" + config.organization + "\r\n");
        return;
    }
    // Any other command that gets this far settles the protocol, since its reply and its stored
    // requests depend on it. SLPROTO is refused after that, even when the first one named an
    // unknown version. INFO is run by command() and does not settle it.
    const bool firstCommand = !session.versionFixed;
    session.versionFixed = true;
    if (cmd == "SLPROTO") {
        if (!firstCommand) return error(session, out, "UNEXPECTED", "SLPROTO must come first");
        // SLPROTO is a 4.0 command: its client reads 4.0's ERROR, whatever version it asked
        // for.
        if (args.size() != 2) return text(out, "ERROR ARGUMENTS SLPROTO needs a version\r\n");
        if (args[1] == "4.0" || args[1] == "4") {
            session.protocol = 4;
        } else if (args[1] != "3.0" && args[1] != "3.1" && args[1] != "3") {
            return text(out, "ERROR UNSUPPORTED unsupported protocol version " +
                                 args[1].substr(0, 16) + "\r\n");
        }
        return text(out, "OK\r\n");
    }
    if (cmd == "USERAGENT") {
        // The command word and one separator take 10 characters, and the rest is kept with its own
        // blanks. The min handles a bare USERAGENT: substr(10) on 9 characters would throw.
        session.userAgent = std::string(line.substr(std::min(line.size(), size_t{10})));
        return ok(session, out);
    }
    if (cmd == "STATION") return commandStation(session, config, ring, args, out);
    if (cmd == "SELECT") return commandSelect(session, config, args, out);
    if (cmd == "DATA" || (session.protocol == 3 && (cmd == "FETCH" || cmd == "TIME")))
        return commandData(session, ring, cmd, args, out);
    if (cmd == "END" || cmd == "ENDFETCH") {
        if (!session.multiStation || session.requests.empty()) {
            // A failed END is answered even in batch mode: the client now expects packets and
            // would otherwise wait for them without knowing why none come.
            const bool wasBatch = session.batch;
            session.batch = false;
            error(session, out, "UNEXPECTED", "no STATION requested");
            session.batch = wasBatch;
            return;
        }
        return startTransfer(session, ring, cmd == "ENDFETCH", out);
    }
    if (session.protocol == 3) {
        if (cmd == "BATCH") {
            // OK is written directly and before the flag is set, so the client learns that the
            // batch mode was accepted.
            text(out, "OK\r\n");
            session.batch = true;
            return;
        }
        if (cmd == "CAPABILITIES") return ok(session, out);
        if (cmd == "CAT") {
            std::string list;
            for (const StationSummary& s : ringSummary(ring)) {
                char row[64];
                std::snprintf(row, sizeof row, "%-2s %-5s ", s.network.c_str(), s.station.c_str());
                list += row + stationDescription(config) + "\r\n";
            }
            return text(out, list + "END\r\n");
        }
    }
    if (cmd == "AUTH") return error(session, out, "UNSUPPORTED", "no authentication here");
    error(session, out, "UNSUPPORTED", "command not recognized");
}

// Runs one command line. False when it is an INFO that must wait for the session's pace:
// nothing has been done, and it runs again at session.waitUntilMicros.
bool command(SeedLinkSession& session, const SeedLinkConfig& config, const RecordRing& ring,
             std::string_view line, int64_t nowMicros, std::vector<SeedLinkChunk>& out) {
    // Once data flows the client gets packets only: no reply line may break into them.
    const bool handshake = session.phase == SeedLinkPhase::Handshake;
    // During the transfer an unprintable line is dropped without a reply. In the handshake it
    // counts as a command, so a stream of garbage runs into the limit.
    if (!printable(line)) {
        if (handshake && countCommand(session, config, out))
            error(session, out, "UNSUPPORTED", "not a command");
        return true;
    }
    const std::vector<std::string> args = splitWords(line);
    if (args.empty()) return true;
    const std::string cmd = upper(args[0]);

    if (cmd == "BYE") {
        session.close = true;
        return true;
    }
    if (session.phase == SeedLinkPhase::Ended) return true;  // dial-up over: only BYE counts
    if (cmd == "INFO") {
        // The pace is asked before counting: an INFO held back comes again later as the same line
        // and would otherwise be counted again on each try.
        if (!infoAllowed(session, config, nowMicros)) return false;
        if (handshake && !countCommand(session, config, out)) return true;
        if (config.infoIntervalMicros > 0) --session.infoTokens;
        if (session.protocol == 4)
            info4(config, ring, session, args, out);
        else
            info3(config, ring, session, args.size() > 1 ? upper(args[1]) : "", nowMicros, out);
        return true;
    }
    if (!handshake) return true;  // data flows: other commands are ignored
    if (countCommand(session, config, out))
        handshakeCommand(session, config, ring, line, args, cmd, out);
    return true;
}

// ---- data transfer --------------------------------------------------------------------------

bool selected(const SeedLinkSession& session, const SeedLinkRequest& request, const Record& r) {
    return selected(session, request, r.location, r.channel);
}

bool inWindow(const SeedLinkRequest& request, const Record& r) {
    // The window holds its start but not its end, and a record that overlaps it in part goes out
    // whole. For a window from 10:00 to 11:00, a packet ending at exactly 10:00 is left out, one
    // ending a sample later is sent, and one starting at 11:00 is left out. A bound of 0 is open.
    if (request.startMicros != 0 && packetEndMicros(r) <= request.startMicros) return false;
    if (request.endMicros != 0 && r.startMicros >= request.endMicros) return false;
    return true;
}

uint64_t firstSequence(const SeedLinkRequest& request, const RecordRing& ring,
                       const std::string& key) {
    // The first rule that applies wins: a sequence number, then a start time, then the oldest
    // record, then only new data.
    const uint64_t next = nextSequence(ring, key);
    if (request.haveSeq) {
        uint64_t seq = request.seq;
        if (request.seq24) {
            // The newest sequence number at or before the station's next one with these low
            // 24 bits.
            seq = (next & ~uint64_t{0xffffff}) | (request.seq & 0xffffff);
            // With next at 0x1000005, the number FFFFFE first gives 0x1FFFFFE, which lies ahead,
            // so 0x1000000 is taken off and the client resumes at 0xFFFFFE. With next at 5, the
            // number 00000A has no earlier turn to fall back to and becomes 5.
            if (seq > next) seq = seq >= (uint64_t{1} << 24) ? seq - (uint64_t{1} << 24) : next;
        }
        // A number ahead of the station is pulled back to its next record; otherwise the client
        // would get nothing until the station's count had reached it.
        seq = std::min(seq, next);
        // Records older than the start time would only be looked at and skipped.
        if (request.startMicros != 0)
            seq = std::max(seq, sequenceFromTime(ring, key, request.startMicros));
        return seq;
    }
    if (request.startMicros != 0) return sequenceFromTime(ring, key, request.startMicros);
    if (request.fromOldest) return 0;
    return next;
}

void addStations(SeedLinkSession& session, const RecordRing& ring) {
    for (const std::string& key : stationKeys(ring)) {
        if (session.stations.count(key)) continue;
        SeedLinkStationState state;
        for (size_t i = 0; i < session.requests.size(); ++i) {
            const SeedLinkRequest& r = session.requests[i];
            // The first accepted match takes the station, so an earlier broad pattern wins over a
            // later exact one: after *_ABC, a request for XX_ABC gets nothing.
            if (!r.rejected && matchPattern(r.pattern, key)) {
                state.request = static_cast<int>(i);
                break;
            }
        }
        if (state.request >= 0) {
            const SeedLinkRequest& r = session.requests[static_cast<size_t>(state.request)];
            // A station that appears while data flows is new data from its first record on.
            state.cursor.next[key] =
                session.stationsKnown && !r.haveSeq ? 0 : firstSequence(r, ring, key);
            // A dial-up ends at what was next when the station was first seen, so records added
            // during the transfer cannot keep it going.
            state.dialupEnd = nextSequence(ring, key);
        }
        session.stations.emplace(key, std::move(state));
    }
    session.stationsKnown = true;
}

void emit(SeedLinkSession& session, const Record& r, std::vector<SeedLinkChunk>& out) {
    if (session.protocol == 3) {
        // A 3.1 packet has no length field, so its reader counts on a fixed record size; a record
        // of another length is skipped and not counted as sent.
        if (r.bytes.size() != static_cast<size_t>(kRecordLength)) return;
        std::string p = "SL" + hex6(r.sequence);
        p.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
        out.push_back({true, std::move(p)});
    } else {
        packet4('2', 'D', r.sequence, stationKey(r.network, r.station),
                std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()), out);
    }
    ++session.packetsSent;
    session.bytesSent += out.back().bytes.size();
}

// Whether a request has nothing more to send, ever.
bool requestFinished(const SeedLinkSession& session, size_t index) {
    const SeedLinkRequest& r = session.requests[index];
    if (r.rejected) return true;  // it takes no stations
    // An accepted request without an end goes on waiting for new data, so END is never sent while
    // a client has one.
    if (!r.dialup && r.endMicros == 0) return false;
    // A bounded request with no station counts as finished, for example when earlier requests took
    // all the stations it matches.
    for (const auto& [key, state] : session.stations)
        if (state.request == static_cast<int>(index) && !state.done) return false;
    return true;
}

}  // namespace

uint64_t addSeedLinkConnection(SeedLinkConnections& table, SeedLinkConnection connection) {
    // Ids only count up, so a late removal cannot hit a client that joined afterwards.
    const uint64_t id = table.nextId++;
    table.clients.emplace(id, std::move(connection));
    return id;
}

void removeSeedLinkConnection(SeedLinkConnections& table, uint64_t id) {
    table.clients.erase(id);
}

std::string seedLinkStreamId(const std::string& location, const std::string& channel) {
    // Location 00 and channel BHZ give 00_B_H_Z. A channel code that is not three characters long
    // cannot be split into band, source and subsource, so it is appended whole: HZ gives 00_HZ.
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

size_t seedLinkReceive(SeedLinkSession& session, const SeedLinkConfig& config,
                       const RecordRing& ring, std::string_view bytes, int64_t nowMicros,
                       std::vector<SeedLinkChunk>& out) {
    size_t replied = 0;
    for (const SeedLinkChunk& c : out) replied += c.bytes.size();
    int ran = 0;
    // Runs the whole line held in the session; false when it has to wait.
    auto runLine = [&] {
        // lineReady stays set when command() returns false, which keeps the line for another try
        // and lets takeCommands call again even without new bytes.
        session.lineReady = true;
        const std::string line = session.line;
        const size_t before = out.size();
        if (!command(session, config, ring, line, nowMicros, out)) return false;
        session.lineReady = false;
        session.waitUntilMicros = 0;
        session.line.clear();
        ++ran;
        for (size_t i = before; i < out.size(); ++i) replied += out[i].bytes.size();
        return true;
    };
    // A line held back goes before any new byte, to keep the order of commands. Returning 0 while
    // it must still wait leaves the input with the caller.
    if (session.lineReady && !session.close && !runLine()) return 0;
    size_t used = 0;
    while (used < bytes.size()) {
        // The limits are tested before a byte is taken, so what is left over begins on an unread
        // byte and the caller can hand it in again. One reply may pass maxReplyBytes; the commands
        // after it then wait for another call.
        if (session.close || replied > config.maxReplyBytes || ran >= config.maxCommandsPerCall)
            break;
        const char c = bytes[used++];
        if (c == '\r' || c == '\n') {
            // The line feed of a <cr><lf> pair meets an empty line and is passed over. If the line
            // has to wait, its terminator is already counted in used and the text lives on in
            // session.line.
            if (!session.line.empty() && !runLine()) break;
            continue;
        }
        // The line and its <cr><lf> must fit in the protocol's 255 bytes.
        if (session.line.size() + 2 >= kMaxLine) {
            // The longest line is 253 characters, since a 254th would make 256 with the
            // terminator. The batch flag is lifted so that this last reply is sent.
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

size_t seedLinkPump(SeedLinkSession& session, const SeedLinkConfig& /*config*/,
                    const RecordRing& ring, size_t maxRecords, std::vector<SeedLinkChunk>& out) {
    if (session.phase != SeedLinkPhase::Transfer || session.close) return 0;
    addStations(session, ring);
    size_t looked = 0;
    for (auto& [key, state] : session.stations) {
        // maxRecords is one budget for all stations: if the first uses 40 of 64, the others share
        // 24. looked counts skipped records as well, which is how pumpFeed tells a walk that is
        // not over from one that has caught up.
        if (state.request < 0 || state.done || looked >= maxRecords) continue;
        const SeedLinkRequest& request = session.requests[static_cast<size_t>(state.request)];
        const std::vector<RecordPtr> records = takeNew(ring, state.cursor, maxRecords - looked);
        looked += records.size();
        int64_t newestStart = 0;
        for (const RecordPtr& r : records) {
            if (request.dialup && r->sequence >= state.dialupEnd) break;
            if (request.endMicros != 0) {
                // The mark is set before the selectors are tried, so streams the client did not
                // ask for also count towards the end of the window. Once true it stays true, even
                // if a later record starts earlier.
                bool& passed = state.passed[r->location + "." + r->channel];
                passed = passed || r->startMicros >= request.endMicros;
                newestStart = std::max(newestStart, r->startMicros);
            }
            if (selected(session, request, *r) && inWindow(request, *r)) emit(session, *r, out);
        }
        // The cursor decides and not what was sent, so a dial-up also ends when its last records
        // were not selected.
        if (request.dialup && state.cursor.next[key] >= state.dialupEnd) state.done = true;
        // A time window is over once the data of every stream of the station has moved past
        // its end (or, for a stream that stopped, once the others are well past it).
        if (request.endMicros != 0 && !state.passed.empty()) {
            const bool all = std::all_of(state.passed.begin(), state.passed.end(),
                                         [](const auto& p) { return p.second; });
            const bool any = std::any_of(state.passed.begin(), state.passed.end(),
                                         [](const auto& p) { return p.second; });
            // For a window ending at 12:00:00, a station is done when each stream seen has had a
            // record starting at or after 12:00:00. If BHZ stopped at 11:50:00, another stream's
            // record starting at 12:05:00 or later ends it too, as kStoppedStreamMicros is 300 s.
            if (all || (any && newestStart >= request.endMicros + kStoppedStreamMicros))
                state.done = true;
        }
    }
    // Starting from the empty test keeps a session with no request from ending, as the loop would
    // find nothing unfinished.
    bool finished = !session.requests.empty();
    for (size_t i = 0; i < session.requests.size() && finished; ++i)
        finished = requestFinished(session, i);
    if (finished) {
        // Leaving Transfer makes this the only END, as the next call returns at the top.
        out.push_back({true, "END"});
        session.phase = SeedLinkPhase::Ended;
    }
    return looked;
}

}  // namespace orvex::station
