// Samples of one stream placed on the station's timeline: what the packer, the archive and
// the trigger all work from, so that every output agrees on each sample's time.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::station {

struct StreamId {
    std::string network;   // 1-2 characters
    std::string station;   // 1-5
    std::string location;  // 0-2
    std::string channel;   // 3
};

// "NET_STA_LOC_CHA" (the FDSN source id's codes), for logs and keys.
inline std::string streamText(const StreamId& id) {
    return id.network + "_" + id.station + "_" + id.location + "_" + id.channel;
}

// Time of sample `index` of a run that starts at `startMicros`, to the nearest microsecond:
// reckoned from the run's start every time, so that rounding never accumulates.
inline int64_t sampleMicros(int64_t startMicros, double sampleRate, uint64_t index) {
    return startMicros + std::llround(static_cast<double>(index) * 1e6 / sampleRate);
}

// A stream's rate as its description gives it: the nominal one of the settings (a whole number
// of samples a second). Records carry the recorder's rate as measured, at most a few hundred ppm
// off it; a rate within 2 % of a whole number is given as that number.
inline double nominalSampleRate(double measured) {
    const double whole = std::round(measured);
    return whole > 0 && std::abs(measured - whole) <= 0.02 * whole ? whole : measured;
}

struct TimedBlock {
    StreamId stream;
    int64_t startMicros = 0;  // UTC microseconds since 1970 of samples[0]
    double sampleRate = 0;    // sample n lies at startMicros + n / sampleRate seconds
    std::vector<int32_t> samples;
    // The block does not continue the previous block of its stream (a new segment).
    bool newSegment = false;
    // How good the times are, for the records' headers.
    int timingQuality = -1;     // 0..100, -1 when not known (no blockette value written)
    bool clockLocked = false;   // the host's clock is synchronised
    bool questionable = false;  // the times may be off more than usual (fit not settled)
    // A known fixed delay already taken off startMicros (microseconds, 0 none).
    int64_t correctionMicros = 0;
};

}  // namespace orvex::station
