// Time for the live channel's words. The recorder's words carry no time, so the station
// places them on the host's UTC clock (kept right by NTP):
//
// - the first block of a segment ends when it arrived: its first sample lies at the arrival
//   less the block's duration (count / rate);
// - each later block continues the segment exactly, sample n of the segment at
//   start + n / rate, as long as its arrival stays within the tolerance of where the
//   segment says it should end;
// - a block that arrives outside the tolerance (a silence, a stopped recorder, samples coming
//   faster than the rate), a change of rate, or a block marked as a restart (a new live trace,
//   a channel change) starts a new segment at the measured time.
//
// The tolerance absorbs the line's pacing: the recorder sends a second of samples in one burst
// (at most 480 words a second on the 9600 bit/s line), so a block's last word may arrive up to
// one burst earlier or later than an even stream would bring it, and the emulated PC notices a
// complete block only when it next polls between drawing updates. kDefaultToleranceMicros is
// one burst plus one second for that polling and the host's scheduling. A recorder whose clock
// runs off the host's drifts against the host's clock; when the drift passes the tolerance the
// segment ends and the next one starts at the host's time again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "station/common/timed_block.h"

namespace orvex::station {

inline constexpr int64_t kDefaultToleranceMicros = 2'000'000;

// One stream's segment: where it started and how many samples it holds so far.
struct Timeline {
    bool running = false;
    int64_t startMicros = 0;  // time of the segment's first sample
    double sampleRate = 0;
    uint64_t samples = 0;  // samples placed in the segment
};

struct Placement {
    int64_t startMicros = 0;  // time of the block's first sample
    bool newSegment = false;
    // Arrival less the time the segment said the block would end (0 for a new segment).
    int64_t lateMicros = 0;
};

// Places a block of `count` samples whose last word had arrived at `arrivalMicros` and
// advances the timeline past it.
Placement placeBlock(Timeline& timeline, int64_t arrivalMicros, size_t count, double sampleRate,
                     bool restart, int64_t toleranceMicros = kDefaultToleranceMicros);

}  // namespace orvex::station
