// Where the trigger's events go: events.csv (one line per event, appended and flushed to disk
// when the event ends) and the list of the last events that the HTTP server shows.
//
// events.csv:
//   start,end,peak_ratio,peak_counts,stream
//   2026-12-24T11:32:48.123456Z,2026-12-24T11:33:02.500000Z,7.214,1532,XX_ORVX__EHZ
// The header is written when the file is new or empty; an existing file is only appended to.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "station/trigger/trigger_event.h"

namespace orvex::station {

inline constexpr const char* kEventsHeader = "start,end,peak_ratio,peak_counts,stream";

// One line of events.csv, without the newline.
std::string eventCsvLine(const TriggerEvent& event);

struct EventsFile {
    int fd = -1;
    std::string folder;  // as given to openEventsFile
    std::string path;
    dev_t device = 0;  // the file `fd` is open on
    ino_t inode = 0;

    EventsFile() = default;
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;
    ~EventsFile();
};

// Opens `folder`/events.csv for appending (the working directory when `folder` is empty; the
// folder is made when it is missing), writing the header if the file is new or empty and ending a
// last line cut short by a crash. Returns "" or the message; `path` is set either way.
std::string openEventsFile(const std::string& folder, EventsFile& file);
// Appends the event's line in one write and fsyncs the file. A file that could not be opened is
// tried again first, and so is the name when it no longer leads to the open file (the file was
// renamed or removed, as a log rotation does): a new events.csv is begun there. Returns "" or
// the message.
std::string appendEvent(EventsFile& file, const TriggerEvent& event);

// The last events and each stream's latest ratio: written by the trigger, read by the HTTP
// server from its own threads.
struct RecentEvents {
    size_t keep = 100;
    mutable std::mutex mutex;
    std::deque<TriggerEvent> events;       // oldest first
    std::map<std::string, double> ratios;  // streamText -> the ratio at its last sample
};

void rememberEvent(RecentEvents& recent, const TriggerEvent& event);
void setLatestRatio(RecentEvents& recent, const std::string& stream, double ratio);
// The last `max` events, newest first.
std::vector<TriggerEvent> lastEvents(const RecentEvents& recent, size_t max);

// {"events":[{"start":"...","end":"...","peak_ratio":7.214,"peak_counts":1532,
//   "stream":"XX_ORVX__EHZ"},...],"ratios":{"XX_ORVX__EHZ":1.02}}
// with the last `max` events, newest first.
std::string eventsJson(const RecentEvents& recent, size_t max = 20);

// Reading events.csv back, for the HTTP server's list of events, from any thread.
//
// The events that overlap [fromMicros, toMicros): those that end at or after `fromMicros` and
// start before `toMicros` (0 for an open bound), at most `limit`. The file is read from its end
// backwards, `maxBytes` of it at most, and reading stops at `limit` events or at the first line
// of an event that ended before `fromMicros`: lines are appended as events end, so the lines
// before it ended earlier still. Lines that do not parse (the header, a line a crash cut short,
// a last line still being written) are skipped. A file that is not there holds no events.
inline constexpr size_t kEventsReadBytes = 1 << 20;

struct EventsRead {
    std::vector<TriggerEvent> events;  // in the order of the file's lines, the last first
    bool capped = false;               // reading stopped at maxBytes before the file's start
    std::string error;                 // the file could not be read
};
EventsRead readEventsFile(const std::string& path, int64_t fromMicros, int64_t toMicros,
                          size_t limit, size_t maxBytes = kEventsReadBytes);

// One line of events.csv (without its newline) as an event; false when it is not one.
bool parseEventLine(std::string_view line, TriggerEvent& event);

// The list above for a window: the file's events and those kept in `recent` (an event the
// file could not take is there too), each once, the newest start first, at most `limit`.
std::string eventsWindowJson(const std::string& path, const RecentEvents& recent,
                             int64_t fromMicros, int64_t toMicros, size_t limit,
                             size_t maxBytes = kEventsReadBytes);

}  // namespace orvex::station
