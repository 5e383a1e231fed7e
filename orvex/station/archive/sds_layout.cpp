/*
 * Translates between streams with times and the day files of an archive laid out as year, network,
 * station and channel directories. sdsPath builds a path from a stream and a time, and
 * parseDayFileName reads the stream and day back from the file name alone. listDayFiles walks the
 * tree, uses that parser to pick out day files and narrows them to a time range. Nothing is kept
 * between calls, so each listing reads the directories afresh.
 */
#include "station/archive/sds_layout.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "station/common/utc_time.h"

namespace orvex::station {

namespace fs = std::filesystem;

namespace {

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> sortedEntries(const fs::path& dir, bool directories) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms do not throw: a directory that cannot be read gives an empty list, and
    // an error on the way ends the walk with the entries found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one entry whose type cannot be read is passed over
        // without ending the loop.
        std::error_code typeError;
        if (directories ? it->is_directory(typeError) : it->is_regular_file(typeError))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::string sdsPath(const std::string& dir, const StreamId& s, int64_t micros) {
    const YearDay day = yearDayOf(micros);
    char doy[16];
    // Padded to three digits, so day 7 becomes 007; parseDayFileName accepts no other width.
    std::snprintf(doy, sizeof doy, "%03d", day.dayOfYear);
    std::string year = std::to_string(day.year);
    std::string name =
        s.network + "." + s.station + "." + s.location + "." + s.channel + ".D." + year + "." + doy;
    return (fs::path(dir) / year / s.network / s.station / (s.channel + ".D") / name).string();
}

std::optional<ArchiveDayFile> parseDayFileName(const std::string& name) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        const size_t dot = name.find('.', pos);
        parts.push_back(name.substr(pos, dot == std::string::npos ? dot : dot - pos));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    // The location, parts[2], may be empty: XX.ABC..HHZ.D.2024.007 still splits into seven parts.
    // The digit and length checks also mean that stoi below cannot throw.
    if (parts.size() != 7 || parts[4] != "D" || parts[5].size() != 4 || parts[6].size() != 3 ||
        !allDigits(parts[5]) || !allDigits(parts[6]) || parts[0].empty() || parts[1].empty() ||
        parts[3].empty())
        return std::nullopt;
    ArchiveDayFile file;
    file.id = {parts[0], parts[1], parts[2], parts[3]};
    file.year = std::stoi(parts[5]);
    file.dayOfYear = std::stoi(parts[6]);
    if (file.dayOfYear < 1 || file.dayOfYear > 366) return std::nullopt;
    file.dayStartMicros = daysFromYearDay(file.year, file.dayOfYear) * kMicrosPerDay;
    return file;
}

std::vector<ArchiveDayFile> listDayFiles(const std::string& root, std::optional<int64_t> fromMicros,
                                         std::optional<int64_t> toMicros) {
    std::vector<ArchiveDayFile> out;
    if (root.empty()) return out;
    // Whole years outside the range are skipped by directory name, without opening the directories
    // under them.
    const int fromYear = fromMicros ? civilFromMicros(*fromMicros).year : 0;
    const int toYear = toMicros ? civilFromMicros(*toMicros).year : 9999;
    for (const fs::path& yearDir : sortedEntries(root, true)) {
        const std::string yearName = yearDir.filename().string();
        if (yearName.size() != 4 || !allDigits(yearName)) continue;
        const int year = std::stoi(yearName);
        if (year < fromYear || year > toYear) continue;
        for (const fs::path& netDir : sortedEntries(yearDir, true))
            for (const fs::path& staDir : sortedEntries(netDir, true))
                for (const fs::path& chaDir : sortedEntries(staDir, true))
                    for (const fs::path& file : sortedEntries(chaDir, false)) {
                        std::optional<ArchiveDayFile> day =
                            parseDayFileName(file.filename().string());
                        if (!day || day->year != year) continue;
                        // A day ends where the next begins, so a `fromMicros` of exactly midnight
                        // leaves out the day before, while a `toMicros` of midnight still takes in
                        // the day it starts.
                        if (fromMicros && day->dayStartMicros + kMicrosPerDay <= *fromMicros)
                            continue;
                        if (toMicros && day->dayStartMicros > *toMicros) continue;
                        day->path = file.string();
                        out.push_back(std::move(*day));
                    }
    }
    // The walk goes year by year, which would split a stream that spans two years; this puts each
    // stream's days together in time order.
    std::sort(out.begin(), out.end(), [](const ArchiveDayFile& a, const ArchiveDayFile& b) {
        const std::string ka = streamText(a.id), kb = streamText(b.id);
        return ka != kb ? ka < kb : a.dayStartMicros < b.dayStartMicros;
    });
    return out;
}

}  // namespace orvex::station
