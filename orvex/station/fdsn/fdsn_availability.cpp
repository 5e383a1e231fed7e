/*
 * Turns an availability request into rows of time spans and writes them in one of four formats.
 * Open-ended lines are first bounded by the data's extent, then dataselect's plan is read header
 * by header and folded into runs per stream. The runs become spans, spans are grouped by rate into
 * sources, and sources become rows that are ordered, limited and printed. Rows point to sources,
 * and sources to streams and spans, so one stage has to be complete before the next points into
 * it, and has to outlive the rows.
 */
#include "station/fdsn/fdsn_availability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "station/archive/sds_reader.h"
#include "station/common/json_text.h"
#include "station/common/utc_time.h"
#include "station/fdsn/fdsn_dataselect.h"
#include "station/fdsn/fdsn_segments.h"

namespace orvex::station {

namespace {

struct Span {
    int64_t start = 0, end = 0;  // first and last sample
    double rate = 0;
    // Latest update time among the records folded into the span, in microseconds like start and
    // end.
    int64_t updated = 0;
};

struct StreamSpans {
    StreamId id;
    std::vector<DataRun> runs;     // as the records come
    // Parallel to runs: entry k belongs to runs[k], so the two have to be resized together.
    std::vector<int64_t> updated;  // of each run
    std::vector<Span> spans;       // the runs trimmed to the window
};

// Streams in the order of their codes, the empty location first.
using StreamKey = std::tuple<std::string, std::string, std::string, std::string>;

// A stream's spans of one rate: one row of extent, one datasource of JSON.
struct Source {
    const StreamSpans* stream = nullptr;
    double rate = 0;
    // Points into the stream's own spans vector, which therefore must not grow or be reordered
    // once sources are built.
    std::vector<const Span*> spans;
    int64_t updated = 0;
};

struct Row {
    const Source* source = nullptr;
    Span span;  // extent: from the source's first sample to its last
    // A query row stands for a single span and keeps 1; an extent row holds the number of spans it
    // sums up.
    size_t count = 1;
};

// One decimal place, so 100 gives 100.0 and 12.54 gives 12.5. snprintf cuts off at the buffer size
// instead of writing past it.
std::string rateText(double rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", rate);
    return buf;
}

// In the space-separated forms an empty location would leave two separators side by side and shift
// the columns for a reader that splits on blanks. GeoCSV and JSON keep the empty text.
std::string locationText(const std::string& location) {
    return location.empty() ? "--" : location;
}

// Compares field by field: location comes before channel, then the start time, then the rate. It
// is the default order and also settles ties in the other orders.
bool codesBefore(const Row& a, const Row& b) {
    const StreamId &x = a.source->stream->id, &y = b.source->stream->id;
    return std::tie(x.network, x.station, x.location, x.channel, a.span.start, a.source->rate) <
           std::tie(y.network, y.station, y.location, y.channel, b.span.start, b.source->rate);
}

// The descending orders turn round only their main key; ties still run in ascending code order.
// Counts 3, 1, 3 sorted descending give 3, 3, 1, with the two threes by code. In a query the
// counts are all 1, so the count orders come out as code order.
void orderRows(std::vector<Row>& rows, AvailabilityOrder order) {
    std::stable_sort(rows.begin(), rows.end(), [order](const Row& a, const Row& b) {
        switch (order) {
            case AvailabilityOrder::LatestUpdate:
                if (a.span.updated != b.span.updated) return a.span.updated < b.span.updated;
                break;
            case AvailabilityOrder::LatestUpdateDescending:
                if (a.span.updated != b.span.updated) return a.span.updated > b.span.updated;
                break;
            case AvailabilityOrder::SpanCount:
                if (a.count != b.count) return a.count < b.count;
                break;
            case AvailabilityOrder::SpanCountDescending:
                if (a.count != b.count) return a.count > b.count;
                break;
            case AvailabilityOrder::Codes:
                break;
        }
        return codesBefore(a, b);
    });
}

// The columns of the text and GeoCSV forms, and the fields of a row in them.
struct Column {
    const char* name;
    const char* unit;
    const char* type;
};

// Has to add columns under the same conditions and in the same order as fieldsOf adds fields,
// otherwise headings and values drift apart.
std::vector<Column> columnsOf(const AvailabilityRequest& request, bool extent) {
    std::vector<Column> columns = {{"Network", "unitless", "string"},
                                   {"Station", "unitless", "string"},
                                   {"Location", "unitless", "string"},
                                   {"Channel", "unitless", "string"}};
    if (!request.mergeQuality) columns.push_back({"Quality", "unitless", "string"});
    if (!request.mergeSampleRate) columns.push_back({"SampleRate", "hertz", "float"});
    columns.push_back({"Earliest", "ISO_8601", "datetime"});
    columns.push_back({"Latest", "ISO_8601", "datetime"});
    // An extent row carries the update time unconditionally; a query row does so only on request.
    if (extent || request.showLatestUpdate) columns.push_back({"Updated", "ISO_8601", "datetime"});
    if (extent) {
        columns.push_back({"TimeSpans", "unitless", "integer"});
        columns.push_back({"Restriction", "unitless", "string"});
    }
    return columns;
}

// With nothing merged, a query row has 8 fields: four codes, quality, rate and two times. An
// extent row has 11, adding the update time, the count and the restriction.
std::vector<std::string> fieldsOf(const Row& r, const AvailabilityRequest& request, bool extent,
                                  bool geoCsv) {
    const StreamId& id = r.source->stream->id;
    std::vector<std::string> fields = {
        id.network, id.station, geoCsv ? id.location : locationText(id.location), id.channel};
    if (!request.mergeQuality) fields.push_back("D");
    if (!request.mergeSampleRate) fields.push_back(rateText(r.source->rate));
    fields.push_back(isoTime(r.span.start));
    fields.push_back(isoTime(r.span.end));
    if (extent || request.showLatestUpdate) fields.push_back(isoTime(r.span.updated));
    if (extent) {
        fields.push_back(std::to_string(r.count));
        fields.push_back("OPEN");
    }
    return fields;
}

// Puts the separator between fields only, so there is none at the end and an empty list gives an
// empty string. Fields are not quoted.
std::string joined(const std::vector<std::string>& fields, char separator) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += separator;
        out += fields[i];
    }
    return out;
}

std::string jsonBody(const std::vector<Row>& rows, const AvailabilityRequest& request, bool extent,
                     int64_t nowMicros) {
    std::string out =
        "{\"created\":" + jsonString(isoTime(nowMicros)) + ",\"version\":1.0,\"datasources\":[";
    // The source whose timespans array is still being written, or null when none is. Extent rows
    // are complete objects and leave it null, so the closing brackets after the loop are skipped
    // for them.
    const Source* open = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const StreamId& id = r.source->stream->id;
        std::string head =
            "{\"network\":" + jsonString(id.network) + ",\"station\":" + jsonString(id.station) +
            ",\"location\":" + jsonString(id.location) + ",\"channel\":" + jsonString(id.channel);
        if (!request.mergeQuality) head += ",\"quality\":\"D\"";
        if (!request.mergeSampleRate) head += ",\"samplerate\":" + rateText(r.source->rate);
        if (extent) {
            out += (i ? "," : "") + head + ",\"earliest\":" + jsonString(isoTime(r.span.start)) +
                   ",\"latest\":" + jsonString(isoTime(r.span.end)) +
                   ",\"updated\":" + jsonString(isoTime(r.span.updated)) +
                   ",\"timespanCount\":" + std::to_string(r.count) + ",\"restriction\":\"OPEN\"}";
            continue;
        }
        // One datasource for each run of rows of one source, listing their spans.
        if (open != r.source) {
            if (open) out += "]},";
            out += head;
            // Takes the latest update over all spans of the source, even when some of them stand
            // in another datasource or were cut by the limit.
            if (request.showLatestUpdate)
                out += ",\"updated\":" + jsonString(isoTime(r.source->updated));
            out += ",\"timespans\":[";
        } else {
            out += ",";
        }
        out +=
            "[" + jsonString(isoTime(r.span.start)) + "," + jsonString(isoTime(r.span.end)) + "]";
        open = r.source;
    }
    if (open) out += "]}";
    out += "]}\n";
    return out;
}

}  // namespace

// When the window is too large, error is set while empty stays true, so a caller has to look at
// error first. nowMicros goes only into the created field of the JSON form.
AvailabilityAnswer answerAvailability(const AvailabilityRequest& request, bool extent,
                                      const std::string& archiveRoot, const RecordRing* ring,
                                      const DataselectLimits& limits, int64_t nowMicros) {
    AvailabilityAnswer answer;
    // Open ends take the extent of the selected streams' data.
    const std::vector<ChannelExtent> extents = listChannelExtents(archiveRoot, ring);
    // Holds the lines with both ends filled in; the trimming further down dereferences those ends
    // without a check.
    DataselectRequest window;
    for (const StreamSelection& line : request.lines) {
        std::optional<int64_t> first, last;
        for (const ChannelExtent& e : extents)
            if (streamSelected(line, e.id.network, e.id.station, e.id.location, e.id.channel)) {
                first = first ? std::min(*first, e.startMicros) : e.startMicros;
                last = last ? std::max(*last, e.endMicros) : e.endMicros;
            }
        // No stream with data matches this line, so there is nothing to take its open ends from.
        if (!first) continue;
        StreamSelection bounded = line;
        if (!bounded.startMicros) bounded.startMicros = first;
        if (!bounded.endMicros) bounded.endMicros = last;
        // Filling an open end can turn a window round: with data from 100 to 400 and a line
        // starting at 500, the end becomes 400 and the line is dropped.
        if (*bounded.endMicros < *bounded.startMicros) continue;
        window.lines.push_back(std::move(bounded));
    }
    if (window.lines.empty()) return answer;
    // Tested before planning, so a refused request costs no reading of records through the plan.
    if (requestedWindowMicros(window) > limits.maxWindowMicros) {
        answer.error = "The request spans more than " +
                       std::to_string(limits.maxWindowMicros / 3'600'000'000LL) +
                       " hours of data; give a shorter window";
        return answer;
    }

    // The records dataselect would send are exactly the data available. Each piece of the plan
    // is read on its own, so that its records are known to come from its file (or the ring).
    const DataselectPlan plan = planDataselect(window, archiveRoot, ring);
    // The map gives code order, and its nodes do not move when streams are added, so sources can
    // keep pointers to the values.
    std::map<StreamKey, StreamSpans> streams;
    // A file is usually read in several chunks; the cache asks for its modification time once.
    std::map<std::string, int64_t> modified;  // of each day file read
    PlanCursor cursor;
    std::vector<uint8_t> bytes;
    RunRules rules;
    // Seconds to whole microseconds: 1.5 becomes 1500000.
    rules.gapMicros = static_cast<int64_t>(request.mergeGapSeconds * 1e6);
    rules.anyRate = request.mergeSampleRate;
    rules.joinOverlaps = request.mergeOverlap;
    while (!planDone(plan, cursor)) {
        // Taken before the read, because readPlanChunk moves the cursor on and may leave it at the
        // next piece.
        const DataPiece& piece = plan.pieces[cursor.piece];
        int64_t updated = 0;
        if (piece.record) {
            updated = piece.record->endMicros;
        } else {
            auto known = modified.find(piece.path);
            if (known == modified.end())
                known = modified.emplace(piece.path, fileModifiedMicros(piece.path)).first;
            updated = known->second;
        }
        // readPlanChunk appends, so the records of the previous chunk have to go first or they
        // would be counted again.
        bytes.clear();
        // Capping the read at what is left of the piece keeps one update time valid for the whole
        // chunk. A piece of 600 records is read as 256, 256 and 88.
        const uint64_t left = piece.length - cursor.offset;
        if (!readPlanChunk(plan, cursor, std::min<uint64_t>(left, 256 * kRecordLength), bytes))
            break;
        for (size_t at = 0; at + kRecordLength <= bytes.size(); at += kRecordLength) {
            RecordHeader h;
            // A record whose header cannot be read is passed over, and the loop goes on one record
            // length further.
            if (!readRecordHeader(bytes.data() + at, kRecordLength, h)) continue;
            StreamSpans& s =
                streams[StreamKey{h.id.network, h.id.station, h.id.location, h.id.channel}];
            s.id = h.id;
            // Gives the index of the run that took the record, which may be a new one. The resize
            // has to follow before that index is used; it gives a new run an update time of 0,
            // which the record's own time then raises.
            const size_t run = addToRuns(s.runs, h.startMicros, h.endMicros, h.sampleRate, rules);
            s.updated.resize(s.runs.size());
            s.updated[run] = std::max(s.updated[run], updated);
        }
    }
    // Trimmed to the union of the windows.
    int64_t from = INT64_MAX, to = INT64_MIN;
    // One range serves all streams. Windows 10 to 20 and 50 to 60 give 10 to 60, so a run from 8
    // to 21 becomes 10 to 21: its end is not cut at 20.
    for (const StreamSelection& line : window.lines) {
        from = std::min(from, *line.startMicros);
        to = std::max(to, *line.endMicros);
    }
    for (auto& [key, s] : streams)
        for (size_t k = 0; k < s.runs.size(); ++k)
            s.spans.push_back({std::max(s.runs[k].first, from), std::min(s.runs[k].last, to),
                               s.runs[k].rate, s.updated[k]});

    // Each stream's spans by rate.
    std::vector<std::unique_ptr<Source>> sources;
    for (const auto& [key, s] : streams) {
        // The search for a matching source starts here, so that spans of different streams never
        // share one.
        const size_t firstOfStream = sources.size();
        for (const Span& span : s.spans) {
            Source* source = nullptr;
            // A span is compared with the rate of the source's first span. When rates are merged
            // the stream's first source takes every span and keeps that first rate.
            for (size_t i = firstOfStream; i < sources.size() && !source; ++i)
                if (request.mergeSampleRate || sameSampleRate(sources[i]->rate, span.rate))
                    source = sources[i].get();
            if (!source) {
                sources.push_back(std::make_unique<Source>());
                source = sources.back().get();
                source->stream = &s;
                source->rate = span.rate;
            }
            source->spans.push_back(&span);
            source->updated = std::max(source->updated, span.updated);
        }
    }

    std::vector<Row> rows;
    for (const auto& source : sources) {
        if (extent) {
            // A source is created only together with its first span, so front() exists.
            Span whole = *source->spans.front();
            for (const Span* span : source->spans) {
                whole.start = std::min(whole.start, span->start);
                whole.end = std::max(whole.end, span->end);
            }
            whole.updated = source->updated;
            rows.push_back({source.get(), whole, source->spans.size()});
        } else {
            for (const Span* span : source->spans) rows.push_back({source.get(), *span, 1});
        }
    }
    orderRows(rows, request.order);
    // A limit of 0 means no limit. The cut comes after the sorting, so the chosen order decides
    // which rows remain.
    if (request.limit && rows.size() > request.limit) rows.resize(request.limit);
    if (rows.empty()) return answer;
    answer.empty = false;

    std::string& out = answer.body;
    switch (request.format) {
        case AvailabilityFormat::Text: {
            answer.contentType = "text/plain; charset=utf-8";
            std::vector<std::string> names;
            for (const Column& c : columnsOf(request, extent)) names.emplace_back(c.name);
            out += "#" + joined(names, ' ') + "\n";
            for (const Row& r : rows)
                out += joined(fieldsOf(r, request, extent, false), ' ') + "\n";
            break;
        }
        case AvailabilityFormat::GeoCsv: {
            answer.contentType = "text/csv; charset=utf-8";
            std::vector<std::string> names, units, types;
            for (const Column& c : columnsOf(request, extent)) {
                names.emplace_back(c.name);
                units.emplace_back(c.unit);
                types.emplace_back(c.type);
            }
            out += "#dataset: GeoCSV 2.0\n#delimiter: |\n";
            out += "#field_unit: " + joined(units, '|') + "\n";
            out += "#field_type: " + joined(types, '|') + "\n";
            out += joined(names, '|') + "\n";
            for (const Row& r : rows) out += joined(fieldsOf(r, request, extent, true), '|') + "\n";
            break;
        }
        // Uses the fixed six fields whatever is merged or shown, with -- for an empty location.
        case AvailabilityFormat::Request:
            // Lines a dataselect POST takes as they are.
            answer.contentType = "text/plain; charset=utf-8";
            for (const Row& r : rows) {
                const StreamId& id = r.source->stream->id;
                out += id.network + " " + id.station + " " + locationText(id.location) + " " +
                       id.channel + " " + isoTime(r.span.start) + " " + isoTime(r.span.end) + "\n";
            }
            break;
        case AvailabilityFormat::Json:
            answer.contentType = "application/json";
            out = jsonBody(rows, request, extent, nowMicros);
            break;
    }
    return answer;
}

}  // namespace orvex::station
