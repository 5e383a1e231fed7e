/*
 * Chooses the whole records that answer a selection and reads their bytes in bounded chunks.
 * Planning collects items per stream, from the day files first and then from the ring, sorts them
 * by start time, drops runs that are not wanted and joins adjoining file ranges into pieces. The
 * archive has to be visited first, because its newest record per stream decides where the ring
 * takes over. Reading leaves the plan unchanged; progress lives in the caller's cursor.
 */
#include "station/fdsn/fdsn_dataselect.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "station/archive/sds_layout.h"
#include "station/archive/sds_reader.h"
#include "station/fdsn/fdsn_segments.h"

namespace orvex::station {

namespace {

// Both ends count as inside, and a missing end sets no bound. For a window of 100 to 200, a record
// from 200 to 300 overlaps and one from 201 to 300 does not.
bool overlaps(const StreamSelection& line, int64_t first, int64_t last) {
    if (line.startMicros && last < *line.startMicros) return false;
    if (line.endMicros && first > *line.endMicros) return false;
    return true;
}

struct Item {
    // The sort key. When the item covers several records, this is the start of the first one, and
    // endMicros belongs to the last.
    int64_t startMicros = 0;
    size_t file = 0;  // index into the plan's file list (archive items)
    uint64_t offset = 0;
    RecordPtr record;       // ring items
    int64_t endMicros = 0;  // last sample
    double sampleRate = 0;
    uint64_t length = kRecordLength;  // archive items: a record, or a run of a file's records
};

// Of one stream's records (in time order), keeps the continuous runs that last at least
// `minimumMicros` and, with `longestOnly`, of those the longest (the earliest of equals).
void keepRuns(std::vector<Item>& items, int64_t minimumMicros, bool longestOnly) {
    std::vector<DataRun> runs;
    // Entry i is the run that took items[i], which lets whole runs be dropped without comparing
    // times again.
    std::vector<size_t> runOf;
    runOf.reserve(items.size());
    for (const Item& item : items)
        runOf.push_back(addToRuns(runs, item.startMicros, item.endMicros, item.sampleRate));
    std::vector<bool> keep(runs.size());
    for (size_t k = 0; k < runs.size(); ++k) keep[k] = runMicros(runs[k]) >= minimumMicros;
    if (longestOnly) {
        // Stays unset when no run reaches the minimum, and then nothing is kept. The strict
        // comparison lets the first of equals win: lengths 5, 9, 9 choose index 1.
        std::optional<size_t> longest;
        for (size_t k = 0; k < runs.size(); ++k)
            if (keep[k] && (!longest || runMicros(runs[k]) > runMicros(runs[*longest])))
                longest = k;
        for (size_t k = 0; k < runs.size(); ++k) keep[k] = longest && k == *longest;
    }
    std::vector<Item> kept;
    for (size_t i = 0; i < items.size(); ++i)
        if (keep[runOf[i]]) kept.push_back(std::move(items[i]));
    items = std::move(kept);
}

}  // namespace

// All four codes have to match. Day files, ring streams and the extents in the availability answer
// go through this same test, so they agree on what a line selects.
bool streamSelected(const StreamSelection& line, const std::string& network,
                    const std::string& station, const std::string& location,
                    const std::string& channel) {
    return matchAnyCode(line.networks, network) && matchAnyCode(line.stations, station) &&
           matchAnyCode(line.locations, location) && matchAnyCode(line.channels, channel);
}

DataselectPlan planDataselect(const DataselectRequest& request, const std::string& archiveRoot,
                              const RecordRing* ring) {
    // The union of the lines' windows bounds the day files read.
    std::optional<int64_t> from, to;
    // Kept apart from the optionals, where unset also means that no bound has been seen yet.
    bool openFrom = false, openTo = false;
    for (const StreamSelection& line : request.lines) {
        if (!line.startMicros)
            openFrom = true;
        else
            from = from ? std::min(*from, *line.startMicros) : *line.startMicros;
        if (!line.endMicros)
            openTo = true;
        else
            to = to ? std::max(*to, *line.endMicros) : *line.endMicros;
    }
    // One open line opens that side of the union: 100 to 200 together with 150 onwards gives a
    // start of 100 and no end.
    if (openFrom) from.reset();
    if (openTo) to.reset();

    std::vector<std::string> paths;
    std::map<std::string, std::vector<Item>> byStream;
    std::map<std::string, int64_t> newestArchived;
    for (const ArchiveDayFile& day : listDayFiles(archiveRoot, from, to)) {
        std::vector<const StreamSelection*> lines;
        for (const StreamSelection& line : request.lines)
            if (streamSelected(line, day.id.network, day.id.station, day.id.location,
                               day.id.channel))
                lines.push_back(&line);
        if (lines.empty()) continue;
        const std::string key = streamText(day.id);
        const size_t fileIndex = paths.size();
        // Items store an index into this list, so the path is not copied into each of them.
        paths.push_back(day.path);
        std::vector<Item>& items = byStream[key];
        auto newest = newestArchived.try_emplace(key, INT64_MIN).first;
        // The file's records in the union of its lines' windows, then each against the lines.
        int64_t fileFrom = INT64_MAX, fileTo = INT64_MIN;
        bool fileOpenFrom = false, fileOpenTo = false;
        for (const StreamSelection* line : lines) {
            if (line->startMicros)
                fileFrom = std::min(fileFrom, *line->startMicros);
            else
                fileOpenFrom = true;
            if (line->endMicros)
                fileTo = std::max(fileTo, *line->endMicros);
            else
                fileOpenTo = true;
        }
        // 0 is passed on for an open end, as in the ring call below. It replaces the minimum or
        // maximum gathered from the other lines, since a single open line needs that side of the
        // file unbounded.
        if (fileOpenFrom) fileFrom = 0;
        if (fileOpenTo) fileTo = 0;
        int64_t lastStart = INT64_MIN;
        // One window over the file and no runs to cut: the records in it are taken as one
        // run of the file when it is in order, from two bisections.
        const bool oneWindow =
            std::all_of(lines.begin(), lines.end(), [&](const StreamSelection* line) {
                return line->startMicros == lines.front()->startMicros &&
                       line->endMicros == lines.front()->endMicros;
            });
        // keepRuns needs to see single records: an item covering many would hide the gaps between
        // them. Lines with different windows need the check per record as well.
        const bool asRun = oneWindow && request.minimumLengthSeconds <= 0 && !request.longestOnly;
        const auto run = [&](uint64_t offset, uint64_t length, const RecordHeader& first,
                             const RecordHeader& last) {
            items.push_back({first.startMicros, fileIndex, offset, nullptr, last.endMicros,
                             last.sampleRate, length});
        };
        // Records of another stream in the file are not this stream's data: passed over.
        visitDayFileWindow(
            day.path, day.id, fileFrom, fileTo, lastStart,
            [&](uint64_t offset, const RecordHeader& h) {
                // The first line that overlaps settles it; without the break a record in two
                // windows would be sent twice.
                for (const StreamSelection* line : lines)
                    if (overlaps(*line, h.startMicros, h.endMicros)) {
                        items.push_back(
                            {h.startMicros, fileIndex, offset, nullptr, h.endMicros, h.sampleRate});
                        break;
                    }
            },
            asRun
                ? std::function<void(uint64_t, uint64_t, const RecordHeader&, const RecordHeader&)>(
                      run)
                : nullptr);
        // A stream has many day files, so the newest start is carried across them for the ring to
        // continue from.
        newest->second = std::max(newest->second, lastStart);
    }
    if (ring) {
        // Each selected stream's records after the newest archived one of the stream.
        const auto choose = [&](const RingStream& s, int64_t& after) {
            // Refuses streams that no line selects. For the others, after is changed only if the
            // stream has archived data.
            if (std::none_of(
                    request.lines.begin(), request.lines.end(), [&](const StreamSelection& line) {
                        return streamSelected(line, s.network, s.station, s.location, s.channel);
                    }))
                return false;
            auto newest = newestArchived.find(
                streamText(StreamId{s.network, s.station, s.location, s.channel}));
            if (newest != newestArchived.end()) after = newest->second;
            return true;
        };
        for (const RecordPtr& r :
             streamRecordsInWindow(*ring, from.value_or(0), to.value_or(0), choose)) {
            const std::string key =
                streamText(StreamId{r->network, r->station, r->location, r->channel});
            // The ring was asked for the union of the windows, which can include time between
            // them, so a record is tested against the lines again.
            for (const StreamSelection& line : request.lines)
                if (streamSelected(line, r->network, r->station, r->location, r->channel) &&
                    overlaps(line, r->startMicros, r->endMicros)) {
                    byStream[key].push_back({r->startMicros, 0, 0, r, r->endMicros, r->sampleRate});
                    break;
                }
        }
    }

    DataselectPlan plan;
    for (auto& [key, items] : byStream) {
        // Stable, so records with equal starts stay as gathered, archive before ring.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.startMicros < b.startMicros;
        });
        // Runs are built from records in time order, so this has to follow the sort.
        if (request.minimumLengthSeconds > 0 || request.longestOnly)
            keepRuns(items, std::llround(request.minimumLengthSeconds * 1e6), request.longestOnly);
        for (const Item& item : items) {
            if (item.record) {
                plan.pieces.push_back({"", 0, item.record->bytes.size(), item.record});
                plan.totalBytes += item.record->bytes.size();
                continue;
            }
            DataPiece* last = plan.pieces.empty() ? nullptr : &plan.pieces.back();
            // Joins an item to the piece before it when it starts exactly where that piece ends in
            // the same file: a piece at offset 1024 of length 512 takes in an item at 1536. Only
            // the last piece is tried, which keeps the sending order.
            if (last && !last->record && last->path == paths[item.file] &&
                last->offset + last->length == item.offset) {
                last->length += item.length;
            } else {
                plan.pieces.push_back({paths[item.file], item.offset, item.length, nullptr});
            }
            plan.totalBytes += item.length;
        }
    }
    return plan;
}

bool readPlanChunk(const DataselectPlan& plan, PlanCursor& cursor, size_t maxBytes,
                   std::vector<uint8_t>& out) {
    size_t taken = 0;
    while (taken < maxBytes && cursor.piece < plan.pieces.size()) {
        const DataPiece& piece = plan.pieces[cursor.piece];
        // Limited by the rest of the piece and the room left in the chunk. With maxBytes 1000 and
        // 300 left in this piece, 300 are taken here and up to 700 from the next.
        const uint64_t want = std::min<uint64_t>(piece.length - cursor.offset, maxBytes - taken);
        if (piece.record) {
            out.insert(out.end(), piece.record->bytes.begin() + static_cast<long>(cursor.offset),
                       piece.record->bytes.begin() + static_cast<long>(cursor.offset + want));
        } else if (!readFileRange(piece.path, piece.offset + cursor.offset, want, out)) {
            // The cursor stays on the failed piece, and bytes already appended in this call remain
            // in out.
            return false;
        }
        taken += want;
        cursor.offset += want;
        // Steps on as soon as a piece is used up, because planDone looks only at the piece index
        // and not at the offset.
        if (cursor.offset >= piece.length) {
            ++cursor.piece;
            cursor.offset = 0;
        }
    }
    return true;
}

}  // namespace orvex::station
