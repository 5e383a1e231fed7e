// Station mode (--station): the live trace runs unattended and stands in for the main menu.
// A trace that ends without a block (a device error, no block within the block time, a
// recorder that does not answer) is logged with its reason on standard error and in the event
// log, and the trace starts again after a back-off: 1 s after a trace that received blocks,
// then doubling up to 60 s while attempts keep failing, for ever.
#pragma once

#include <string>

#include "acquisition/live_sink.h"
#include "platform/machine.h"
#include "program.h"
#include "screen_state.h"

namespace orvex {

inline constexpr double kFirstRetrySeconds = 1.0;
inline constexpr double kLongestRetrySeconds = 60.0;

// The back-off after `previous` (0 before any failure); `receivedBlocks` resets it.
double nextRetrySeconds(double previous, bool receivedBlocks);

// The line's capacity: 9600 bit/s with 10 bits a byte carry 960 bytes, 480 words a second.
inline constexpr int kLineWordsPerSecond = 480;

// The warning for a sample rate the line cannot carry, empty for one it can.
std::string lineCapacityWarning(int sampleRate);
// Gives that warning once a run, on standard error and in the event log.
void warnOfLineCapacity(Program& p, pc::Machine& m, int sampleRate);

// Tells the station's sink what the program is doing with the recorder.
void reportLiveStatus(const Program& p, LiveStatus::State state, const std::string& lastError,
                      int64_t retryMicros);

// Logs why the trace ended, waits the back-off (F6 during it ends the program; a stop signal
// is answered) and names the next screen: the live trace again, or Exit.
Screen retryLiveTrace(Program& p, pc::Machine& m, const std::string& reason, bool receivedBlocks);

}  // namespace orvex
