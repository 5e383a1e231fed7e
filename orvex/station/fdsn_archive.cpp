/*
 * Finds day files in an archive tree, reads the headers of their miniSEED records and works out
 * which time span each stream covers. listDayFiles turns folder and file names into a list sorted
 * by stream and day, and scanDayFile maps one such file and hands the offset and header of its
 * readable records to a callback. listChannelExtents joins the two and adds the records of the
 * in-memory ring. readFileRange fetches raw bytes by offset. Times are microseconds since 1970,
 * and nothing here writes to the archive.
 */
#include "station/fdsn_archive.h"

#include <fcntl.h>
#include <libmseed.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace orvex::station {

namespace fs = std::filesystem;

namespace {

int64_t yearStartDays(int year) {
    // Days from 1970-01-01 to January 1st of `year` (proleptic Gregorian).
    const int64_t y = year - 1;
    // The constants are the leap day counts up to 1969, so 1970 gives 0. For 1973, y is 1972: 365
    // * 3 plus one leap day (493 - 492) makes 1096.
    return 365 * (y - 1969) + (y / 4 - 492) - (y / 100 - 19) + (y / 400 - 4);
}

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "NET.STA.LOC.CHA.D.YEAR.DOY" -> its parts; false for any other name.
bool parseDayFileName(const std::string& name, ArchiveDayFile& file) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        const size_t dot = name.find('.', pos);
        parts.push_back(name.substr(pos, dot == std::string::npos ? dot : dot - pos));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    // The location, parts[2], is the one code that may be empty: "XX.ORVX..EHZ.D.2026.358" still
    // splits into seven parts because of the two dots in a row.
    if (parts.size() != 7 || parts[4] != "D" || parts[5].size() != 4 || parts[6].size() != 3 ||
        !allDigits(parts[5]) || !allDigits(parts[6]) || parts[0].empty() || parts[1].empty() ||
        parts[3].empty())
        return false;
    file.id = {parts[0], parts[1], parts[2], parts[3]};
    // stoi cannot throw here, since the checks above leave three or four digits.
    file.year = std::stoi(parts[5]);
    file.dayOfYear = std::stoi(parts[6]);
    if (file.dayOfYear < 1 || file.dayOfYear > 366) return false;
    // Days of the year count from 1, hence the -1: 2026.358 is 20454 + 357 = 20811 days after
    // 1970-01-01, which is December 24th.
    file.dayStartMicros = (yearStartDays(file.year) + file.dayOfYear - 1) * kMicrosPerDay;
    return true;
}

// A folder that is missing or cannot be read gives an empty list, and an error on the way ends the
// list early, without an exception. Sorting is needed because the directory order is unspecified.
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
    // Rounds down for times before 1970: -1 microsecond is day -1 and so 1969, where plain
    // division would give day 0. The search below stops at the years 1000 and 3000.
    int64_t days = micros / kMicrosPerDay - (micros % kMicrosPerDay < 0 ? 1 : 0);
    while (days >= yearStartDays(year + 1) && year < 3000) ++year;
    while (days < yearStartDays(year) && year > 1000) --year;
    return year;
}

}  // namespace

std::vector<ArchiveDayFile> listDayFiles(const std::string& root, std::optional<int64_t> fromMicros,
                                         std::optional<int64_t> toMicros) {
    std::vector<ArchiveDayFile> out;
    if (root.empty()) return out;
    // A side of the window that is not given gets a year that no four-digit folder name can fall
    // outside.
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
                        ArchiveDayFile day;
                        // A file lying in the folder of another year is left out, so the year test
                        // on the folder also holds for its files.
                        if (!parseDayFileName(file.filename().string(), day) || day.year != year)
                            continue;
                        // A day ends where the next begins, so a file whose day ends exactly at
                        // `fromMicros` is out, while one that begins exactly at `toMicros` is in.
                        if (fromMicros && day.dayStartMicros + kMicrosPerDay <= *fromMicros)
                            continue;
                        if (toMicros && day.dayStartMicros > *toMicros) continue;
                        day.path = file.string();
                        out.push_back(std::move(day));
                    }
    }
    // The walk goes by year first, which scatters a stream over the list. listChannelExtents needs
    // the files of one stream side by side and in order of time.
    std::sort(out.begin(), out.end(), [](const ArchiveDayFile& a, const ArchiveDayFile& b) {
        const std::string ka = streamText(a.id), kb = streamText(b.id);
        return ka != kb ? ka < kb : a.dayStartMicros < b.dayStartMicros;
    });
    return out;
}

namespace {

// With `swap` the first byte is the high one: 07 EA reads as 2026, and without it as 59911.
uint16_t u16(const uint8_t* p, bool swap) {
    return swap ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
int32_t i32(const uint8_t* p, bool swap) {
    // The bytes are joined as unsigned numbers, because shifting a set bit into the sign of an int
    // is not portable.
    const uint32_t v =
        swap ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    return static_cast<int32_t>(v);
}

// Codes have a fixed width in the header and are padded with blanks, which are not part of the
// name.
std::string code(const uint8_t* p, size_t n) {
    std::string out(reinterpret_cast<const char*>(p), n);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// The fixed header, blockettes 100 (actual rate), 1000 (record length) and 1001 (microseconds)
// are read directly: the archive is scanned record by record, and libmseed's unpacking costs
// an allocation per record. libmseed's reading of the same records is the reference the tests
// compare with.
namespace {

// With `codes` false the stream codes in `header` are kept (the caller knows they are the same).
bool parseRecordHeader(const uint8_t* r, size_t length, RecordHeader& header, bool codes) {
    // Nothing is stored in `header` before the last check has passed, so a rejected record leaves
    // the previous values as they were. scanDayFile builds on this when it reuses the codes.
    if (length < 64 || length != kArchiveRecordLength) return false;
    for (int i = 0; i < 6; ++i)
        if (!((r[i] >= '0' && r[i] <= '9') || r[i] == ' ')) return false;
    if (r[6] != 'D' && r[6] != 'R' && r[6] != 'Q' && r[6] != 'M') return false;
    // Byte order from the year, as libmseed decides it.
    bool swap = false;  // the host is little-endian; records are usually big-endian
    {
        // Just one reading of the year can be plausible: 2026 read the wrong way round is 59911.
        // If neither lies in 1900 to 2100, this is no record.
        const uint16_t le = u16(r + 20, false), be = u16(r + 20, true);
        if (be >= 1900 && be <= 2100)
            swap = true;
        else if (!(le >= 1900 && le <= 2100))
            return false;
    }
    const int year = u16(r + 20, swap), doy = u16(r + 22, swap);
    const int hour = r[24], minute = r[25], second = r[26];
    const int fract = u16(r + 28, swap);
    if (doy < 1 || doy > (isLeapYear(year) ? 366 : 365) || hour > 23 || minute > 59 ||
        second > 60 || fract > 9999)
        return false;
    const int numSamples = u16(r + 30, swap);
    const auto factor = static_cast<int16_t>(u16(r + 32, swap));
    const auto multiplier = static_cast<int16_t>(u16(r + 34, swap));
    const uint8_t activity = r[36];
    const int32_t correction = i32(r + 40, swap);
    double rate = 0;
    // A positive number multiplies and a negative one divides: 100 and 1 give 100 Hz, 100 and -2
    // give 50 Hz, -10 and 1 give 0.1 Hz, -10 and -2 give 0.05 Hz. If either is 0 the rate stays 0
    // unless blockette 100 supplies one.
    if (factor > 0 && multiplier > 0)
        rate = double(factor) * multiplier;
    else if (factor > 0 && multiplier < 0)
        rate = -double(factor) / multiplier;
    else if (factor < 0 && multiplier > 0)
        rate = -double(multiplier) / factor;
    else if (factor < 0 && multiplier < 0)
        rate = 1.0 / (double(factor) * multiplier);
    int64_t micros = 0;
    int recordLength = 0;
    size_t next = u16(r + 46, swap);
    // Follows the chain of blockettes by the offsets they hold. An offset that does not move
    // forward ends the walk, as does the sixteenth step, so damaged data cannot make it loop
    // forever.
    for (int guard = 0; next >= 48 && next + 4 <= length && guard < 16; ++guard) {
        const uint8_t* b = r + next;
        const uint16_t type = u16(b, swap);
        if (type == 100 && next + 8 <= length) {
            float actual = 0;
            uint32_t bits = static_cast<uint32_t>(i32(b + 4, swap));
            std::memcpy(&actual, &bits, sizeof actual);
            if (std::isfinite(actual) && actual > 0) rate = actual;
        } else if (type == 1000 && next + 8 <= length) {
            // The length is stored as a power of two: 9 means 512. An exponent of 31 or more would
            // overflow the shift and gives 0, which the check after the loop rejects.
            recordLength = b[6] < 31 ? 1 << b[6] : 0;
        } else if (type == 1001 && next + 6 <= length) {
            // The byte is signed, so 0xCE takes 50 microseconds off the start.
            micros = static_cast<int8_t>(b[5]);
        }
        const size_t following = u16(b + 2, swap);
        if (following <= next) break;
        next = following;
    }
    // The length is still 0 when no blockette 1000 was found, so such records are refused as well.
    if (recordLength != static_cast<int>(length)) return false;
    // The fraction counts units of 100 microseconds: 1234 with 56 extra microseconds is .123456 of
    // a second.
    int64_t start = (yearStartDays(year) + doy - 1) * kMicrosPerDay +
                    ((hour * 60LL + minute) * 60 + second) * 1'000'000LL + fract * 100LL + micros;
    // The bit says that the correction is already in the start time; adding it again would shift
    // the record twice.
    if (!(activity & 0x02)) start += correction * 100LL;
    if (codes) header.id = {code(r + 18, 2), code(r + 8, 5), code(r + 13, 2), code(r + 15, 3)};
    header.startMicros = start;
    header.sampleCount = numSamples;
    header.sampleRate = rate;
    // This is the time of the last sample, not of the one that would follow: 100 samples at 100 Hz
    // end 990000 microseconds after the start. Adding 0.5 rounds to the nearest microsecond.
    header.endMicros =
        rate > 0 && numSamples > 0
            ? start + static_cast<int64_t>(static_cast<double>(numSamples - 1) / rate * 1e6 + 0.5)
            : start;
    return true;
}

}  // namespace

bool readRecordHeader(const uint8_t* r, size_t length, RecordHeader& header) {
    return parseRecordHeader(r, length, header, true);
}

// Records that do not parse are passed over without a sign; false means that the file could not be
// opened, measured or mapped. One header object serves the whole scan, so `visit` must copy what
// it wants to keep.
bool scanDayFile(const std::string& path,
                 const std::function<void(uint64_t, const RecordHeader&)>& visit) {
    // The file is mapped rather than read: only the header of each record is touched, so the
    // data pages are never copied out of the page cache.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    // Leaves out an incomplete record at the end: with records of 512 bytes, a file of 1300 is
    // read up to 1024. A result of 0 returns early because mmap refuses an empty range.
    const size_t size =
        static_cast<size_t>(st.st_size) / kArchiveRecordLength * kArchiveRecordLength;
    if (size == 0) {
        ::close(fd);
        return true;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    const auto* bytes = static_cast<const uint8_t*>(map);
    RecordHeader header;
    const uint8_t* lastCodes = nullptr;  // codes of the last record read, bytes 8 to 19
    for (size_t at = 0; at < size; at += kArchiveRecordLength) {
        const uint8_t* r = bytes + at;
        // Bytes 8 to 19 hold all four codes, so when they match those of the last good record,
        // header.id is still right and no new strings are made.
        const bool same = lastCodes && std::memcmp(lastCodes, r + 8, 12) == 0;
        if (!parseRecordHeader(r, kArchiveRecordLength, header, !same)) continue;
        lastCodes = r + 8;
        visit(at, header);
    }
    ::munmap(map, size);
    return true;
}

// Appends to `out` and keeps what it held. It is all or nothing: if the file ends before `length`
// bytes, the vector goes back to its old size.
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

// Reads just the first and the last day file of a stream, since the files between them cannot
// widen its span. With days 10, 11 and 12, day 11 is not opened.
std::vector<ChannelExtent> listChannelExtents(const std::string& root, const RecordRing* ring) {
    std::map<std::string, ChannelExtent> byStream;
    const std::vector<ArchiveDayFile> files = listDayFiles(root, std::nullopt, std::nullopt);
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
            // The sample rate follows the record that ends last, so a stream whose rate was
            // changed shows the newer one. On a tie the record read later wins.
            if (h.endMicros >= e.endMicros) {
                e.endMicros = h.endMicros;
                e.sampleRate = h.sampleRate;
            }
        });
    }
    // The ring may be null. Its records are merged by the same rule, so they can extend a stream
    // from the archive or add one that has no day file.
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
