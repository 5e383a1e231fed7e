/*
 * Appends events as lines of a CSV file and answers queries as JSON from that file and from a
 * bounded list in memory. appendEvent reopens the file through openEventsFile when it is closed or
 * its path names another file; readEventsFile reads the same lines backwards from the end, newest
 * first. eventsWindowJson merges both sources, while eventsJson uses the memory alone.
 * RecentEvents is guarded by its own mutex, but EventsFile has no lock here, so calls that share
 * one must not overlap.
 */
#include "station/trigger/events_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "station/common/json_text.h"
#include "station/common/utc_time.h"

namespace orvex::station {

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal before anything was written is no failure; a short write just goes round again
        // for the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string number(const char* format, double value) {
    char text[64];
    // JSON has no spelling for NaN or infinity, so such values are written as 0.
    std::snprintf(text, sizeof text, format, std::isfinite(value) ? value : 0.0);
    return text;
}

}  // namespace

// parseEventLine reads these five fields back in this order, so the two must change together.
std::string eventCsvLine(const TriggerEvent& event) {
    return isoTime(event.startMicros) + "," + isoTime(event.endMicros) + "," +
           number("%.3f", event.peakRatio) + "," + std::to_string(event.peakCounts) + "," +
           streamText(event.stream);
}

EventsFile::~EventsFile() {
    if (fd >= 0) ::close(fd);
}

std::string openEventsFile(const std::string& folder, EventsFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    // Stays -1 until everything below has succeeded, so a failed open leaves the file closed and
    // the next appendEvent tries again.
    file.fd = -1;
    // appendEvent passes file.folder itself as `folder`, so this may assign the string to itself,
    // which leaves it unchanged.
    file.folder = folder;
    file.path = folder.empty() ? "events.csv" : folder + "/events.csv";
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return "cannot make the folder " + folder + ": " + ec.message();
    }
    int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot open " + file.path + ": " + std::strerror(errno);
    struct stat st {};
    std::string start;
    if (::fstat(fd, &st) != 0) {
        std::string message = "cannot read " + file.path + ": " + std::strerror(errno);
        ::close(fd);
        return message;
    }
    if (st.st_size == 0) {
        start = std::string(kEventsHeader) + "\n";
    } else {
        // A line cut short (a crash in the middle of a write) is ended, so that the next event
        // gets a line of its own.
        int reader = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        // Doubles as the fallback: when the last byte cannot be read, the file is taken to end
        // properly and nothing is added.
        char last = '\n';
        if (reader >= 0) {
            if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(reader);
        }
        if (last != '\n') start = "\n";
    }
    if (!start.empty() && (!writeAll(fd, start) || ::fsync(fd) != 0)) {
        std::string message = "cannot write " + file.path + ": " + std::strerror(errno);
        ::close(fd);
        return message;
    }
    file.fd = fd;
    // The identity of the file actually opened; appendEvent compares it with what the path names
    // later.
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return "";
}

std::string appendEvent(EventsFile& file, const TriggerEvent& event) {
    if (file.fd >= 0) {
        struct stat named {};
        // After a rename or removal the open descriptor would still write to the old file. A path
        // that is gone or names another inode closes it, and the reopening below makes a new file
        // with its header if needed.
        if (::stat(file.path.c_str(), &named) != 0 || named.st_dev != file.device ||
            named.st_ino != file.inode) {
            ::close(file.fd);
            file.fd = -1;
        }
    }
    if (file.fd < 0) {
        std::string message = openEventsFile(file.folder, file);
        if (!message.empty()) return message;
    }
    // The fsync comes before success is reported, so an empty return means that the system was
    // asked to put the line on disk and did not refuse.
    if (!writeAll(file.fd, eventCsvLine(event) + "\n") || ::fsync(file.fd) != 0) {
        return "cannot write " + file.path + ": " + std::strerror(errno);
    }
    return "";
}

void rememberEvent(RecentEvents& recent, const TriggerEvent& event) {
    std::lock_guard lock(recent.mutex);
    recent.events.push_back(event);
    while (recent.events.size() > recent.keep) recent.events.pop_front();
}

void setLatestRatio(RecentEvents& recent, const std::string& stream, double ratio) {
    std::lock_guard lock(recent.mutex);
    recent.ratios[stream] = ratio;
}

std::vector<TriggerEvent> lastEvents(const RecentEvents& recent, size_t max) {
    std::lock_guard lock(recent.mutex);
    std::vector<TriggerEvent> out;
    // Walks from the back, so the newest event comes first and `max` cuts off the oldest.
    for (auto it = recent.events.rbegin(); it != recent.events.rend() && out.size() < max; ++it) {
        out.push_back(*it);
    }
    return out;
}

namespace {

// Returns a copy so that the JSON is built without holding the mutex.
std::map<std::string, double> latestRatios(const RecentEvents& recent) {
    std::lock_guard lock(recent.mutex);
    return recent.ratios;
}

std::string eventsDocument(const std::vector<TriggerEvent>& events,
                           const std::map<std::string, double>& ratios) {
    std::string out = "{\"events\":[";
    bool first = true;
    for (const TriggerEvent& e : events) {
        if (!first) out += ",";
        first = false;
        out += "{\"start\":" + jsonString(isoTime(e.startMicros)) +
               ",\"end\":" + jsonString(isoTime(e.endMicros)) +
               ",\"peak_ratio\":" + number("%.3f", e.peakRatio) +
               ",\"peak_counts\":" + std::to_string(e.peakCounts) +
               ",\"stream\":" + jsonString(streamText(e.stream)) + "}";
    }
    out += "],\"ratios\":{";
    first = true;
    for (const auto& [stream, ratio] : ratios) {
        if (!first) out += ",";
        first = false;
        out += jsonString(stream) + ":" + number("%.3f", ratio);
    }
    return out + "}}";
}

// The fields of a line, split at its commas.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    // Empty fields are kept, so n separators give n + 1 fields: "XX_ORVX__EHZ" split at '_' has
    // four, the third empty. The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    for (;;) {
        const size_t at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// A bound of 0 is open. The start is inclusive and the end exclusive: for 100 to 200, an event
// from 50 to 100 counts and one from 200 to 250 does not.
bool overlaps(const TriggerEvent& e, int64_t fromMicros, int64_t toMicros) {
    return (fromMicros == 0 || e.endMicros >= fromMicros) &&
           (toMicros == 0 || e.startMicros < toMicros);
}

}  // namespace

std::string eventsJson(const RecentEvents& recent, size_t max) {
    return eventsDocument(lastEvents(recent, max), latestRatios(recent));
}

bool parseEventLine(std::string_view line, TriggerEvent& event) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = splitAt(line, ',');
    if (f.size() != 5) return false;
    const auto start = parseTimeText(f[0], TimeSpelling::Fdsn);
    const auto end = parseTimeText(f[1], TimeSpelling::Fdsn);
    if (!start || !end || *end < *start) return false;
    // strtod and strtoll need text that ends in a null, which a view into the line does not have.
    const std::string ratioText(f[2]), countsText(f[3]);
    char* stop = nullptr;
    const double ratio = std::strtod(ratioText.c_str(), &stop);
    if (ratioText.empty() || *stop != '\0' || !std::isfinite(ratio)) return false;
    // strtoll tells of overflow only through errno, and a value left from an earlier call would be
    // mistaken for one.
    errno = 0;
    const long long counts = std::strtoll(countsText.c_str(), &stop, 10);
    if (countsText.empty() || *stop != '\0' || errno != 0) return false;
    const std::vector<std::string_view> codes = splitAt(f[4], '_');
    if (codes.size() != 4 || codes[0].empty() || codes[1].empty() || codes[3].empty()) return false;
    // Written only after every check has passed, so a refused line leaves the caller's event
    // alone.
    event = {};
    event.stream = {std::string(codes[0]), std::string(codes[1]), std::string(codes[2]),
                    std::string(codes[3])};
    event.startMicros = *start;
    event.endMicros = *end;
    event.peakRatio = ratio;
    event.peakCounts = counts;
    return true;
}

// Reads blocks from the end towards the start, so a query for recent events touches little of a
// long file. The size is taken once; lines appended during the read are not seen.
EventsRead readEventsFile(const std::string& path, int64_t fromMicros, int64_t toMicros,
                          size_t limit, size_t maxBytes) {
    EventsRead out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file yet means no events, not an error.
        if (errno != ENOENT) out.error = "cannot open " + path + ": " + std::strerror(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = "cannot read " + path + ": " + std::strerror(errno);
        ::close(fd);
        return out;
    }
    // Takes one whole line; false once reading is to stop.
    auto take = [&](std::string_view line) {
        TriggerEvent e;
        // A line that does not parse is passed over and the reading goes on.
        if (!parseEventLine(line, e)) return true;
        // Going backwards, the first event that ended before the window stops the reading. This
        // relies on end times not decreasing down the file.
        if (fromMicros != 0 && e.endMicros < fromMicros) return false;
        if (overlaps(e, fromMicros, toMicros)) out.events.push_back(std::move(e));
        return out.events.size() < limit;
    };
    auto readAt = [&](char* into, size_t n, off_t at) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, into + got, n - got, at + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            // 0 bytes inside the size measured above means that the file was cut meanwhile.
            if (r <= 0) {
                out.error = "cannot read " + path + ": " +
                            (r < 0 ? std::strerror(errno) : "the file became shorter");
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    };
    constexpr size_t kChunk = 64 * 1024;
    std::vector<char> chunk(kChunk);
    off_t position = st.st_size;  // bytes before this are still to be read
    size_t taken = 0;
    // What follows `position` up to the first newline after it: the end of a line whose
    // beginning lies before `position`. At the file's end it is a last line without its
    // newline, still being written: it is never taken.
    std::string tail;
    bool lastLine = true;
    bool done = limit == 0;
    while (!done && position > 0) {
        if (taken >= maxBytes) {
            // The tail is a whole line when a newline comes just before it.
            out.capped = true;
            char before = 0;
            // One byte more than the cap is read to learn whether the tail begins a line; if not,
            // it is a fragment and is dropped.
            if (!lastLine && readAt(&before, 1, position - 1) && before == '\n') take(tail);
            break;
        }
        // With maxBytes 100,000 and a larger file, the blocks are 65,536 and then 34,464 bytes.
        // The bound by `position` makes the last block end exactly at the file's start.
        const size_t n =
            std::min<size_t>({kChunk, static_cast<size_t>(position), maxBytes - taken});
        position -= static_cast<off_t>(n);
        if (!readAt(chunk.data(), n, position)) break;
        taken += n;
        std::string text(chunk.data(), n);
        // Joins the two parts of a line that the block boundary cut.
        text += tail;
        // Whole lines are those after the first newline, and the first too at the file's start.
        size_t end = text.size();
        // Takes lines from the back of the text. For "h\nA\n" at the file's start, the empty piece
        // after the last newline goes first and is skipped as the last line, then "A" is taken,
        // then "h".
        for (;;) {
            // With end at 0 nothing is left to search, and end - 1 would wrap round to the largest
            // size.
            const size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
            if (newline == std::string::npos && position > 0) break;
            const size_t begin = newline == std::string::npos ? 0 : newline + 1;
            if (!lastLine && !take(std::string_view(text.data() + begin, end - begin))) {
                done = true;
                break;
            }
            lastLine = false;
            if (newline == std::string::npos) {
                end = 0;
                break;
            }
            end = newline;
        }
        // With more of the file before it, the piece up to the first newline waits here for the
        // next block.
        tail.assign(text, 0, end);
    }
    ::close(fd);
    return out;
}

std::string eventsWindowJson(const std::string& path, const RecentEvents& recent,
                             int64_t fromMicros, int64_t toMicros, size_t limit, size_t maxBytes) {
    // Only the events are used: when the file cannot be read, the answer still holds what the
    // memory has.
    std::vector<TriggerEvent> events =
        readEventsFile(path, fromMicros, toMicros, limit, maxBytes).events;
    std::vector<TriggerEvent> kept;
    {
        // The block ends the lock before latestRatios takes the same mutex, which cannot be locked
        // twice by one thread.
        std::lock_guard lock(recent.mutex);
        kept.assign(recent.events.begin(), recent.events.end());
    }
    for (const TriggerEvent& e : kept) {
        if (!overlaps(e, fromMicros, toMicros)) continue;
        // An event found in both places is recognised by start time and stream, and the file's
        // copy is the one kept.
        const bool known = std::any_of(events.begin(), events.end(), [&](const TriggerEvent& f) {
            return f.startMicros == e.startMicros && streamText(f.stream) == streamText(e.stream);
        });
        if (!known) events.push_back(e);
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const TriggerEvent& a, const TriggerEvent& b) { return a.startMicros > b.startMicros; });
    // Cut only after sorting, so that the oldest events are the ones dropped, whichever source
    // they came from.
    if (events.size() > limit) events.resize(limit);
    return eventsDocument(events, latestRatios(recent));
}

}  // namespace orvex::station
