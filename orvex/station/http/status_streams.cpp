// The status document's streams and state: the streams the station records, and what it is
// doing with the recorder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "station/common/json_text.h"
#include "station/common/utc_time.h"
#include "station/http/http_parts.h"

namespace orvex::station {

namespace {

// JSON has no NaN or infinity, so those become 0. Up to ten significant digits are written,
// without trailing zeros: 0.1 stays "0.1".
std::string jsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", std::isfinite(value) ? value : 0.0);
    return text;
}

std::string jsonTimeOrNull(int64_t micros) {
    return micros == 0 ? "null" : jsonString(isoTime(micros));
}

// One stream of the document, merged from the archive, the ring and the running acquisition; live
// marks the one being recorded now.
struct Recorded {
    StreamSpan span;
    bool live = false;
};

// Adds the span, or stretches the entry already held for the same id to cover both. An entry of
// 100 to 200 widened by 150 to 300 becomes 100 to 300; a gap between the two is not recorded.
void widen(std::map<std::string, Recorded>& byId, const StreamSpan& span) {
    auto [it, added] = byId.try_emplace(streamText(span.id), Recorded{span});
    if (added) return;
    StreamSpan& s = it->second.span;
    // An oldest time of 0 means unknown: it never replaces a known time, and any known time
    // replaces it.
    if (span.oldestMicros != 0 && (s.oldestMicros == 0 || span.oldestMicros < s.oldestMicros))
        s.oldestMicros = span.oldestMicros;
    // The sample rate follows the newest data, and on a tie the later caller wins. A span without
    // a rate leaves the earlier rate in place.
    if (span.newestMicros >= s.newestMicros) {
        s.newestMicros = span.newestMicros;
        if (span.sampleRate > 0) s.sampleRate = span.sampleRate;
    }
}

}  // namespace

std::string recordedStreamsJson(const HttpConfig& c, const RecordRing& ring,
                                const StationStatus& status) {
    std::map<std::string, Recorded> byId;
    StreamSpan live;
    bool tracing = false;
    {
        // The archived spans and the acquisition state are read under the lock, which is released
        // before the ring is summarised.
        std::lock_guard lock(status.mutex);
        for (const StreamSpan& span : status.archived)
            if (span.id.network == c.station.network && span.id.station == c.station.station)
                widen(byId, span);
        const AcquisitionState& a = status.acquisition;
        tracing = a.trace != AcquisitionState::Trace::Stopped && !a.stream.channel.empty();
        // Both times are 0, so merging this span cannot move the times of an entry that already
        // has data. It only makes sure that the stream is listed, even before its first record.
        if (tracing) live = {a.stream, a.sampleRate, 0, 0};
    }
    for (const StationSummary& station : ringSummary(ring)) {
        if (station.network != c.station.network || station.station != c.station.station) continue;
        for (const StreamSummary& s : station.streams)
            if (s.held)
                widen(byId, {{station.network, station.station, s.location, s.channel},
                             s.lastSampleRate,
                             s.firstStartMicros,
                             s.lastEndMicros});
    }
    if (tracing) {
        widen(byId, live);
        // widen has just made sure of this entry, so the lookup does not create an empty one.
        byId[streamText(live.id)].live = true;
    }

    // The stream being recorded first, then the others by their newest sample.
    std::vector<const Recorded*> order;
    // The pointers stay good because the map is not changed after this point.
    for (const auto& [id, r] : byId) order.push_back(&r);
    // Streams with equal times keep the map's order, by id text, so the list does not shuffle
    // between requests.
    std::stable_sort(order.begin(), order.end(), [](const Recorded* a, const Recorded* b) {
        if (a->live != b->live) return a->live;
        return a->span.newestMicros > b->span.newestMicros;
    });
    std::string out = "[";
    for (const Recorded* r : order) {
        const StreamSpan& s = r->span;
        // The opening bracket is the one character present before the first stream, so a longer
        // text means a comma is due.
        if (out.size() > 1) out += ",";
        out +=
            "{\"id\":" + jsonString(streamText(s.id)) +
            ",\"location\":" + jsonString(s.id.location) +
            ",\"channel\":" + jsonString(s.id.channel) + ",\"sampleRate\":" +
            (s.sampleRate > 0 ? jsonNumber(nominalSampleRate(s.sampleRate)) : std::string("null")) +
            ",\"recorded\":true,\"oldest\":" + jsonTimeOrNull(s.oldestMicros) +
            ",\"newest\":" + jsonTimeOrNull(s.newestMicros);
        if (c.station.sensitivity)
            out += ",\"sensitivity\":{\"value\":" + jsonNumber(*c.station.sensitivity) +
                   ",\"frequency\":" + jsonNumber(c.station.sensitivityFrequency) +
                   ",\"unit\":\"m/s\"}";
        out += "}";
    }
    return out + "]";
}

// Returns members without enclosing braces for the caller to embed. It locks the status itself, so
// the caller must not hold that mutex.
std::string acquisitionJson(const StationStatus& status, int64_t nowMicros) {
    std::lock_guard lock(status.mutex);
    const AcquisitionState& a = status.acquisition;
    const ReportedState state = reportedState(a, nowMicros);
    // Falls back to the block length when no update interval is known; if neither is positive,
    // null is written.
    const double update = a.updateSeconds > 0 ? a.updateSeconds : a.blockSeconds;
    return "\"state\":" + jsonString(state.name) +
           ",\"stateSince\":" + jsonTimeOrNull(state.sinceMicros) +
           ",\"updateSeconds\":" + (update > 0 ? jsonNumber(update) : std::string("null")) +
           ",\"retryAt\":" +
           jsonTimeOrNull(a.trace == AcquisitionState::Trace::BackingOff ? status.retryMicros : 0);
}

}  // namespace orvex::station
