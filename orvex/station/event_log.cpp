/*
 * Appends finished events to a CSV file on disk and keeps recent ones in memory, from which it
 * builds JSON. The two sides share no state: openEventLog must succeed before appendEvent can
 * write through the descriptor in EventLog, while RecentEvents is filled by rememberEvent and
 * setLatestRatio and read by lastEvents and eventsJson under its own mutex. EventLog has no lock,
 * so its calls must not overlap. Functions that touch the disk return an empty string on success
 * and a message otherwise.
 */
#include "station/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace orvex::station {

namespace {

// write may take just part of the text, so the rest is sent again from where it stopped. A signal
// before the first byte is no failure.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// JSON has no NaN or infinity, so such values are written as 0.
std::string number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, std::isfinite(value) ? value : 0.0);
    return text;
}

// Stream codes are letters and digits, but the text goes into JSON whatever it holds.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string isoMicros(int64_t micros) {
    int64_t seconds = micros / 1000000;
    int64_t fraction = micros % 1000000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 gives second 0 and
    // fraction -1, which becomes second -1 and fraction 999999, that is
    // 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(fraction));
    return text;
}

// The order of the fields must match kEventsHeader. Nothing is quoted, so the stream text must not
// hold a comma.
std::string eventCsvLine(const TriggerEvent& event) {
    return isoMicros(event.startMicros) + "," + isoMicros(event.endMicros) + "," +
           number("%.3f", event.peakRatio) + "," + std::to_string(event.peakCounts) + "," +
           streamText(event.stream);
}

EventLog::~EventLog() {
    if (fd >= 0) ::close(fd);
}

std::string openEventLog(const std::string& folder, EventLog& log) {
    // The old file is closed first and fd stays -1 until everything has worked, so after a failure
    // appendEvent reports that the file is not open.
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
    log.path = folder.empty() ? "events.csv" : folder + "/events.csv";
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return "cannot make the folder " + folder + ": " + ec.message();
    }
    int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot open " + log.path + ": " + std::strerror(errno);
    struct stat st {};
    std::string start;
    if (::fstat(fd, &st) != 0) {
        std::string message = "cannot read " + log.path + ": " + std::strerror(errno);
        ::close(fd);
        return message;
    }
    if (st.st_size == 0) {
        start = std::string(kEventsHeader) + "\n";
    } else {
        // A line cut short (a crash in the middle of a write) is ended, so that the next event
        // gets a line of its own.
        int reader = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
        // Starting from a newline means that a file whose last byte cannot be read gets no extra
        // line break. For a file of 120 bytes the byte read is at offset 119.
        char last = '\n';
        if (reader >= 0) {
            if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(reader);
        }
        if (last != '\n') start = "\n";
    }
    if (!start.empty() && (!writeAll(fd, start) || ::fsync(fd) != 0)) {
        std::string message = "cannot write " + log.path + ": " + std::strerror(errno);
        ::close(fd);
        return message;
    }
    log.fd = fd;
    return "";
}

std::string appendEvent(EventLog& log, const TriggerEvent& event) {
    if (log.fd < 0) return "events file not open";
    // The fsync makes success mean that the line was handed to the disk, at the price of a wait
    // for each event.
    if (!writeAll(log.fd, eventCsvLine(event) + "\n") || ::fsync(log.fd) != 0) {
        return "cannot write " + log.path + ": " + std::strerror(errno);
    }
    return "";
}

void rememberEvent(RecentEvents& recent, const TriggerEvent& event) {
    std::lock_guard lock(recent.mutex);
    // Adding first and trimming after keeps the newest events; with `keep` at 0 the list ends up
    // empty.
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
    for (auto it = recent.events.rbegin(); it != recent.events.rend() && out.size() < max; ++it) {
        out.push_back(*it);
    }
    return out;
}

// The ratios are copied under one lock and the events under another, because lastEvents takes the
// same mutex, which cannot be locked twice by one thread. The two parts may therefore differ by an
// update made in between. The text is built with no lock held, so the trigger does not wait for
// it.
std::string eventsJson(const RecentEvents& recent, size_t max) {
    std::map<std::string, double> ratios;
    {
        std::lock_guard lock(recent.mutex);
        ratios = recent.ratios;
    }
    std::string out = "{\"events\":[";
    bool first = true;
    for (const TriggerEvent& e : lastEvents(recent, max)) {
        if (!first) out += ",";
        first = false;
        out += "{\"start\":" + jsonString(isoMicros(e.startMicros)) +
               ",\"end\":" + jsonString(isoMicros(e.endMicros)) +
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

}  // namespace orvex::station
