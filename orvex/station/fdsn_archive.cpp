#include "station/fdsn_archive.h"

#include <fcntl.h>
#include <libmseed.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace orvex::station {

namespace fs = std::filesystem;

namespace {

int64_t yearStartDays(int year) {
    // Days from 1970-01-01 to January 1st of `year`.
    int64_t days = 0;
    for (int y = 1970; y < year; ++y)
        days += (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365;
    for (int y = year; y < 1970; ++y)
        days -= (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365;
    return days;
}

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "NET.STA.LOC.CHA.D.YEAR.DOY" -> its parts; false for any other name.
bool parseDayFileName(const std::string& name, DayFile& file) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        const size_t dot = name.find('.', pos);
        parts.push_back(name.substr(pos, dot == std::string::npos ? dot : dot - pos));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    if (parts.size() != 7 || parts[4] != "D" || parts[5].size() != 4 || parts[6].size() != 3 ||
        !allDigits(parts[5]) || !allDigits(parts[6]) || parts[0].empty() || parts[1].empty() ||
        parts[3].empty())
        return false;
    file.id = {parts[0], parts[1], parts[2], parts[3]};
    file.year = std::stoi(parts[5]);
    file.dayOfYear = std::stoi(parts[6]);
    if (file.dayOfYear < 1 || file.dayOfYear > 366) return false;
    file.dayStartMicros = (yearStartDays(file.year) + file.dayOfYear - 1) * kMicrosPerDay;
    return true;
}

std::vector<fs::path> sortedEntries(const fs::path& dir, bool directories) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (directories ? it->is_directory(typeError) : it->is_regular_file(typeError))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Civil year of a time, for skipping year folders outside a window.
int yearOf(int64_t micros) {
    int year = 1970;
    int64_t days = micros / kMicrosPerDay - (micros % kMicrosPerDay < 0 ? 1 : 0);
    while (days >= yearStartDays(year + 1) && year < 3000) ++year;
    while (days < yearStartDays(year) && year > 1000) --year;
    return year;
}

}  // namespace

std::vector<DayFile> listDayFiles(const std::string& root, std::optional<int64_t> fromMicros,
                                  std::optional<int64_t> toMicros) {
    std::vector<DayFile> out;
    if (root.empty()) return out;
    const int fromYear = fromMicros ? yearOf(*fromMicros) : 0;
    const int toYear = toMicros ? yearOf(*toMicros) : 9999;
    for (const fs::path& yearDir : sortedEntries(root, true)) {
        const std::string yearName = yearDir.filename().string();
        if (yearName.size() != 4 || !allDigits(yearName)) continue;
        const int year = std::stoi(yearName);
        if (year < fromYear || year > toYear) continue;
        for (const fs::path& netDir : sortedEntries(yearDir, true))
            for (const fs::path& staDir : sortedEntries(netDir, true))
                for (const fs::path& chaDir : sortedEntries(staDir, true))
                    for (const fs::path& file : sortedEntries(chaDir, false)) {
                        DayFile day;
                        if (!parseDayFileName(file.filename().string(), day) || day.year != year)
                            continue;
                        if (fromMicros && day.dayStartMicros + kMicrosPerDay <= *fromMicros)
                            continue;
                        if (toMicros && day.dayStartMicros > *toMicros) continue;
                        day.path = file.string();
                        out.push_back(std::move(day));
                    }
    }
    std::sort(out.begin(), out.end(), [](const DayFile& a, const DayFile& b) {
        const std::string ka = streamText(a.id), kb = streamText(b.id);
        return ka != kb ? ka < kb : a.dayStartMicros < b.dayStartMicros;
    });
    return out;
}

bool readRecordHeader(const uint8_t* bytes, size_t length, RecordHeader& header) {
    // libmseed wants a writable buffer; the record is copied so the caller's stays untouched.
    char copy[kArchiveRecordLength];
    if (length != kArchiveRecordLength) return false;
    std::memcpy(copy, bytes, length);
    MSRecord* msr = nullptr;
    const int rc = msr_unpack(copy, static_cast<int>(length), &msr, 0, 0);
    bool ok = rc == MS_NOERROR && msr && msr->reclen == static_cast<int32_t>(length);
    if (ok) {
        header.id = {msr->network, msr->station, msr->location, msr->channel};
        header.startMicros = msr_starttime(msr);
        header.endMicros = msr_endtime(msr);
        header.sampleCount = static_cast<int>(msr->samplecnt);
        header.sampleRate = msr_samprate(msr);
    }
    msr_free(&msr);
    return ok;
}

bool scanDayFile(const std::string& path,
                 const std::function<void(uint64_t, const RecordHeader&)>& visit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr size_t chunk = 512 * kArchiveRecordLength;
    std::vector<uint8_t> buffer(chunk);
    uint64_t offset = 0;
    size_t filled = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data() + filled, chunk - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
        const size_t whole = filled / kArchiveRecordLength * kArchiveRecordLength;
        for (size_t at = 0; at < whole; at += kArchiveRecordLength) {
            RecordHeader header;
            if (readRecordHeader(buffer.data() + at, kArchiveRecordLength, header))
                visit(offset + at, header);
        }
        offset += whole;
        std::memmove(buffer.data(), buffer.data() + whole, filled - whole);
        filled -= whole;
    }
    ::close(fd);
    return true;
}

bool readFileRange(const std::string& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t base = out.size();
    out.resize(base + length);
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + base + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (done < length) {
        out.resize(base);
        return false;
    }
    return true;
}

std::vector<ChannelExtent> listChannelExtents(const std::string& root, const RecordRing* ring) {
    std::map<std::string, ChannelExtent> byStream;
    const std::vector<DayFile> files = listDayFiles(root, std::nullopt, std::nullopt);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string key = streamText(files[i].id);
        const bool first = i == 0 || streamText(files[i - 1].id) != key;
        const bool last = i + 1 == files.size() || streamText(files[i + 1].id) != key;
        if (!first && !last) continue;
        scanDayFile(files[i].path, [&](uint64_t, const RecordHeader& h) {
            auto [it, added] = byStream.try_emplace(key);
            ChannelExtent& e = it->second;
            if (added) {
                e = {h.id, h.sampleRate, h.startMicros, h.endMicros};
                return;
            }
            e.startMicros = std::min(e.startMicros, h.startMicros);
            if (h.endMicros >= e.endMicros) {
                e.endMicros = h.endMicros;
                e.sampleRate = h.sampleRate;
            }
        });
    }
    if (ring) {
        for (const RecordPtr& r : recordsInWindow(*ring, 0, 0)) {
            const StreamId id{r->network, r->station, r->location, r->channel};
            auto [it, added] = byStream.try_emplace(streamText(id));
            ChannelExtent& e = it->second;
            if (added) {
                e = {id, r->sampleRate, r->startMicros, r->endMicros};
                continue;
            }
            e.startMicros = std::min(e.startMicros, r->startMicros);
            if (r->endMicros >= e.endMicros) {
                e.endMicros = r->endMicros;
                e.sampleRate = r->sampleRate;
            }
        }
    }
    std::vector<ChannelExtent> out;
    for (auto& [key, e] : byStream) out.push_back(e);
    return out;
}

}  // namespace orvex::station
