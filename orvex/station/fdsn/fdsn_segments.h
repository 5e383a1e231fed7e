// When records of a stream make one continuous run of data: what dataselect's minimumlength
// and longestonly and availability's spans all go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::station {

// Sample rates that differ by less than this fraction are one rate (libmseed's tolerance):
// records carry the rate measured over each, which moves by a few millionths from record to
// record of one run.
inline constexpr double kSampleRateTolerance = 1e-4;

bool sameSampleRate(double a, double b);

// A run: from its first sample to its last, at the rate of its first record; `lastRate` is
// that of its newest record, which says where the next sample is due.
struct DataRun {
    int64_t first = 0, last = 0;
    double rate = 0, lastRate = 0;
};

struct RunRules {
    int64_t gapMicros = 0;      // a gap up to this long does not end a run
    bool anyRate = false;       // records of differing rates continue a run
    bool joinOverlaps = false;  // a record that overlaps a run joins it
};

// Adds a record (its first and last sample, its rate) to a stream's runs and returns the index
// of the run it went to. Records must come in order of their first sample. A record continues a
// run when it is at the run's rate (within kSampleRateTolerance) and starts within half a sample
// period (plus the gap allowed) of the sample due next; with joinOverlaps anywhere before that
// too. The newest runs are tried first, a few of them, so that two overlapping runs (data sent
// twice) each stay whole; a record that continues none starts a run.
size_t addToRuns(std::vector<DataRun>& runs, int64_t first, int64_t last, double rate,
                 const RunRules& rules = {});

// The time a run covers, from its first sample to one period after its last.
int64_t runMicros(const DataRun& run);

}  // namespace orvex::station
