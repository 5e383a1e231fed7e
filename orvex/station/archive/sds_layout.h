// The SDS archive's layout, the one place that knows it: one miniSEED day file per stream and
// UTC day,
//   DIR/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY   (DOY zero-padded to 3 digits)
// Names are made here for the writer and read here for every walk of the archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/common/timed_block.h"

namespace orvex::station {

// The day file of `stream` for the UTC day holding `micros`, below `dir`.
std::string sdsPath(const std::string& dir, const StreamId& stream, int64_t micros);

struct ArchiveDayFile {
    StreamId id;
    int year = 0;
    int dayOfYear = 0;           // 1-366
    int64_t dayStartMicros = 0;  // 00:00 UTC of that day
    std::string path;
};

// The codes and day of "NET.STA.LOC.CHA.D.YEAR.DOY" (a four-digit year, a three-digit day);
// nullopt for any other name. The path is left empty.
std::optional<ArchiveDayFile> parseDayFileName(const std::string& name);

// Day files below `root` whose day intersects [fromMicros, toMicros] (nullopt = open), of every
// stream, ordered by stream then day; only names of the layout, in the folders of their year,
// network, station and channel. A missing or unreadable root gives none.
std::vector<ArchiveDayFile> listDayFiles(const std::string& root, std::optional<int64_t> fromMicros,
                                         std::optional<int64_t> toMicros);

}  // namespace orvex::station
