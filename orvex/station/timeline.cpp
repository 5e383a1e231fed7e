/*
 * Decides whether a block extends its stream's running segment or opens a new one, then counts its
 * samples into the timeline. Each block's time is derived from the segment's start and sample
 * count, not from the block before.
 */
#include "station/timeline.h"

#include <cmath>
#include <cstdlib>

namespace orvex::station {

Placement placeBlock(Timeline& timeline, int64_t arrivalMicros, size_t count, double sampleRate,
                     bool restart, int64_t toleranceMicros) {
    Placement placed;
    bool continues = timeline.running && !restart && timeline.sampleRate == sampleRate;
    if (continues) {
        int64_t expectedEnd =
            sampleMicros(timeline.startMicros, sampleRate, timeline.samples + count);
        placed.lateMicros = arrivalMicros - expectedEnd;
        continues = std::llabs(placed.lateMicros) <= toleranceMicros;
    }
    if (!continues) {
        timeline.running = true;
        timeline.sampleRate = sampleRate;
        timeline.samples = 0;
        // At 100 samples a second, 100 samples arriving at 5,000,000 start at 4,000,000.
        timeline.startMicros =
            arrivalMicros - std::llround(static_cast<double>(count) * 1e6 / sampleRate);
        placed.newSegment = true;
        placed.lateMicros = 0;
    }
    placed.startMicros = sampleMicros(timeline.startMicros, sampleRate, timeline.samples);
    timeline.samples += count;
    return placed;
}

}  // namespace orvex::station
