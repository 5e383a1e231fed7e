// Where the trigger's events go: events.csv (one line per event, appended and flushed to disk
// when the event ends) and the list of the last events that the HTTP server shows.
//
// events.csv:
//   start,end,peak_ratio,peak_counts,stream
//   2026-12-24T11:32:48.123456Z,2026-12-24T11:33:02.500000Z,7.214,1532,XX_ORVX__EHZ
// The header is written when the file is new or empty; an existing file is only appended to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "station/trigger_event.h"

namespace orvex::station {

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" of UTC microseconds since 1970.
std::string isoMicros(int64_t micros);

inline constexpr const char* kEventsHeader = "start,end,peak_ratio,peak_counts,stream";

// One line of events.csv, without the newline.
std::string eventCsvLine(const TriggerEvent& event);

struct EventLog {
    int fd = -1;
    std::string path;

    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog();
};

// Opens `folder`/events.csv for appending (the working directory when `folder` is empty; the
// folder is made when it is missing), writing the header if the file is new or empty and ending a
// last line cut short by a crash. Returns "" or the message.
std::string openEventLog(const std::string& folder, EventLog& log);
// Appends the event's line in one write and fsyncs the file. Returns "" or the message.
std::string appendEvent(EventLog& log, const TriggerEvent& event);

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

}  // namespace orvex::station
