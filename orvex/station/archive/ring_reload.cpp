#include "station/archive/ring_reload.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "station/archive/sds_reader.h"

namespace orvex::station {

size_t reloadRing(RecordRing& ring, const std::string& archiveDir,
                  const std::function<bool(const StreamId&)>& wanted, int64_t fromMicros,
                  const SequenceState& state) {
    std::vector<Record> records = readArchive(archiveDir, wanted, fromMicros, 0);
    std::map<std::string, uint64_t> next = state;
    for (Record& r : records) {
        std::string key = stationKey(r.network, r.station);
        auto it = state.find(key);
        uint64_t reference = it == state.end() ? 0 : it->second;
        r.sequence = unfoldSequence(static_cast<int>(r.sequence), reference);
    }
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return std::tie(a.network, a.station, a.sequence) <
               std::tie(b.network, b.station, b.sequence);
    });
    for (Record& r : records) {
        std::string key = stationKey(r.network, r.station);
        next[key] = std::max(next[key], r.sequence + 1);
        setNextSequence(ring, key, r.sequence);
        appendRecord(ring, std::move(r));
    }
    for (const auto& [key, n] : next) setNextSequence(ring, key, n);
    return records.size();
}

}  // namespace orvex::station
