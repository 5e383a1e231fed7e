/*
 * Answers an availability request by reading the headers of the records dataselect would send and
 * joining them into spans of continuous data. Control runs one way: stream extents close the open
 * ends of the request's lines, the closed window is checked against the limit, a plan is made and
 * read in chunks, spans grow per stream, and rows are written as text or JSON. The window check
 * has to come before the plan, since planning already scans day files. An answer with no rows
 * leaves empty set.
 */
#include "station/fdsn_availability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "station/fdsn_archive.h"
#include "station/fdsn_dataselect.h"

namespace orvex::station {

namespace {

struct Span {
    int64_t start = 0, end = 0;  // first and last sample
    double rate = 0;
};

struct StreamSpans {
    StreamId id;
    std::vector<Span> spans;
};

std::string rateText(double rate) {
    char buf[32];
    // One decimal place: 100 gives 100.0 and 12.5 stays 12.5. Joining compares the unrounded
    // rates, so two spans can print the same rate and still be separate.
    std::snprintf(buf, sizeof buf, "%.1f", rate);
    return buf;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

AvailabilityAnswer answerAvailability(const AvailabilityRequest& request, bool extent,
                                      const std::string& archiveRoot, const RecordRing* ring,
                                      const DataselectLimits& limits, int64_t nowMicros) {
    AvailabilityAnswer answer;
    // Open ends take the extent of the selected streams' data.
    const std::vector<ChannelExtent> extents = listChannelExtents(archiveRoot, ring);
    DataselectRequest window;
    for (const StreamSelection& line : request.lines) {
        std::optional<int64_t> first, last;
        for (const ChannelExtent& e : extents)
            if (streamSelected(line, e.id.network, e.id.station, e.id.location, e.id.channel)) {
                first = first ? std::min(*first, e.startMicros) : e.startMicros;
                last = last ? std::max(*last, e.endMicros) : e.endMicros;
            }
        // A line that matches no stream with data is dropped, as nothing could fill its open ends.
        if (!first) continue;
        StreamSelection bounded = line;
        if (!bounded.startMicros) bounded.startMicros = first;
        if (!bounded.endMicros) bounded.endMicros = last;
        // An open end can fall before a given start: start 10:00 with data ending at 09:00 gives a
        // window of minus one hour, which would lower the sum checked below.
        if (*bounded.endMicros < *bounded.startMicros) continue;
        window.lines.push_back(std::move(bounded));
    }
    if (window.lines.empty()) return answer;
    // The lines are summed, so two lines over the same 24 hours count as 48.
    if (requestedWindowMicros(window) > limits.maxWindowMicros) {
        answer.error = "The request spans more than " +
                       std::to_string(limits.maxWindowMicros / 3'600'000'000LL) +
                       " hours of data; give a shorter window";
        return answer;
    }

    // The records dataselect would send are exactly the data available.
    const DataselectPlan plan = planDataselect(window, archiveRoot, ring);
    std::map<std::string, StreamSpans> streams;
    PlanCursor cursor;
    std::vector<uint8_t> bytes;
    const int64_t gapMicros = static_cast<int64_t>(request.mergeGapSeconds * 1e6);
    while (!planDone(plan, cursor)) {
        bytes.clear();
        // A multiple of the record length, 256 * 512 = 131072 bytes, because the loop below takes
        // the start of each buffer as the start of a record. A failed read ends the loop and the
        // answer is built from the spans found so far.
        if (!readPlanChunk(plan, cursor, 256 * kArchiveRecordLength, bytes)) break;
        for (size_t at = 0; at + kArchiveRecordLength <= bytes.size(); at += kArchiveRecordLength) {
            RecordHeader h;
            if (!readRecordHeader(bytes.data() + at, kArchiveRecordLength, h)) continue;
            StreamSpans& s = streams[streamText(h.id)];
            s.id = h.id;
            // A rate of zero or less has no period; the next record is then due at the last sample
            // itself.
            const double period = h.sampleRate > 0 ? 1e6 / h.sampleRate : 0;
            if (!s.spans.empty()) {
                Span& last = s.spans.back();
                const double due = static_cast<double>(last.end) + period;
                // At 100 Hz the period is 10000 microseconds, so a start between 5000 and 15000
                // after the last sample joins; a merge gap of 1 s widens the tolerance to 1005000.
                // The distance counts both ways, so a record that starts too early also opens a
                // new span.
                if (last.rate == h.sampleRate &&
                    std::fabs(static_cast<double>(h.startMicros) - due) <=
                        period / 2 + static_cast<double>(gapMicros)) {
                    // A joined record may overlap the span and finish sooner; the end must not
                    // move back.
                    last.end = std::max(last.end, h.endMicros);
                    continue;
                }
            }
            s.spans.push_back({h.startMicros, h.endMicros, h.sampleRate});
        }
    }
    // Trimmed to the union of the windows.
    int64_t from = INT64_MAX, to = INT64_MIN;
    for (const StreamSelection& line : window.lines) {
        from = std::min(from, *line.startMicros);
        to = std::max(to, *line.endMicros);
    }
    for (auto& [key, s] : streams)
        for (Span& span : s.spans) {
            // Records come whole and may reach past the window. Each overlaps some line's window,
            // so start stays at or before end after the cut.
            span.start = std::max(span.start, from);
            span.end = std::min(span.end, to);
        }

    struct Row {
        const StreamSpans* stream;
        Span span;
        size_t count;
    };
    std::vector<Row> rows;
    for (const auto& [key, s] : streams) {
        if (s.spans.empty()) continue;
        if (extent) {
            rows.push_back({&s,
                            {s.spans.front().start, s.spans.back().end, s.spans.back().rate},
                            s.spans.size()});
        } else {
            for (const Span& span : s.spans) rows.push_back({&s, span, 1});
        }
    }
    // Zero means no limit. Rows are counted, so this limits streams for extent and single spans
    // otherwise.
    if (request.limit && rows.size() > request.limit) rows.resize(request.limit);
    if (rows.empty()) return answer;
    answer.empty = false;

    std::string& out = answer.body;
    const std::string updated = formatFdsnTime(nowMicros) + "Z";
    if (request.format == AvailabilityFormat::Text) {
        answer.contentType = "text/plain; charset=utf-8";
        out += extent ? "#Network Station Location Channel Quality SampleRate Earliest Latest "
                        "Updated TimeSpans Restriction\n"
                      : "#Network Station Location Channel Quality SampleRate Earliest Latest\n";
        for (const Row& r : rows) {
            const StreamId& id = r.stream->id;
            out += id.network + " " + id.station + " " +
                   (id.location.empty() ? "--" : id.location) + " " + id.channel + " D " +
                   rateText(r.span.rate) + " " + formatFdsnTime(r.span.start) + "Z " +
                   formatFdsnTime(r.span.end) + "Z";
            if (extent) out += " " + updated + " " + std::to_string(r.count) + " OPEN";
            out += "\n";
        }
        return answer;
    }
    answer.contentType = "application/json";
    out += "{\"created\":" + quoted(updated) + ",\"version\":1.0,\"datasources\":[";
    // The stream of the datasource object still open in the output; null before the first span row
    // and throughout an extent answer.
    const StreamSpans* open = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const StreamId& id = r.stream->id;
        const std::string head =
            "{\"network\":" + quoted(id.network) + ",\"station\":" + quoted(id.station) +
            ",\"location\":" + quoted(id.location) + ",\"channel\":" + quoted(id.channel) +
            ",\"quality\":\"D\",\"samplerate\":" + rateText(r.span.rate);
        if (extent) {
            out += (i ? "," : "") + head +
                   ",\"earliest\":" + quoted(formatFdsnTime(r.span.start) + "Z") +
                   ",\"latest\":" + quoted(formatFdsnTime(r.span.end) + "Z") +
                   ",\"updated\":" + quoted(updated) +
                   ",\"timespanCount\":" + std::to_string(r.count) + ",\"restriction\":\"OPEN\"}";
            continue;
        }
        // One datasource per stream and rate, listing its spans.
        const bool sameSource = open == r.stream && rows[i - 1].span.rate == r.span.rate;
        // Spans at 100, 100 and 50 Hz give two datasources, the first with two spans. A non-null
        // open means an earlier row exists, which makes rows[i - 1] valid.
        if (!sameSource) {
            if (open) out += "]},";
            out += head + ",\"timespans\":[";
        } else {
            out += ",";
        }
        out += "[" + quoted(formatFdsnTime(r.span.start) + "Z") + "," +
               quoted(formatFdsnTime(r.span.end) + "Z") + "]";
        open = r.stream;
    }
    if (open) out += "]}";
    out += "]}\n";
    return answer;
}

}  // namespace orvex::station
