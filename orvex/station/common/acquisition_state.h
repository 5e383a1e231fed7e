// The station's state as it reports it, from what the live trace says it is doing and when its
// blocks arrive. One of:
//
//   "acquiring"  blocks come: the newest arrived at most twice the update time ago (or a trace
//                started less than that ago and its first block is still due);
//   "waiting"    a trace runs but no block has come for more than twice the update time;
//   "retrying"   a trace has ended without data since the last block (no block within the block
//                time, a recorder that does not answer, a device error). It stays "retrying"
//                through the back-off and the attempts that follow until a block comes, so that
//                a recorder that stays silent does not make the state flip with every attempt;
//   "stopped"    no trace runs (before the first, in the menus, at the end).
//
// Each comes with the time it began. The live trace reports "stopped" between the end of a
// failed trace and its back-off; a back-off that follows continues the same run of attempts.
// Pure: every function takes the time it is called at (host UTC microseconds).
#pragma once

#include <cstdint>
#include <string>

#include "station/common/timed_block.h"

namespace orvex::station {

struct AcquisitionState {
    enum class Trace { Stopped, Running, BackingOff };
    Trace trace = Trace::Stopped;
    int64_t stoppedMicros = 0;    // when the trace last stopped (or the station started)
    int64_t tryingMicros = 0;     // when the current run of attempts began
    int64_t lastBlockMicros = 0;  // arrival of the newest block of this run, 0 before the first
    int64_t failedMicros = 0;     // the first failure since that block, 0 when none
    int64_t acquiringMicros = 0;  // when blocks began to come (again)
    double updateSeconds = 0;     // of the trace's settings; 0 when not known
    double blockSeconds = 0;      // length of the newest block, when the update time is not known
    StreamId stream;              // the trace's stream; an empty channel when not known
    double sampleRate = 0;        // the trace's sample rate
};

// The trace started (Running), ended (Stopped) or waits before its next attempt (BackingOff).
void noteTrace(AcquisitionState& state, AcquisitionState::Trace trace, int64_t nowMicros);
// A block of `seconds` of samples arrived at `arrivalMicros`.
void noteBlock(AcquisitionState& state, int64_t arrivalMicros, double seconds);

// The time after the last block (or the start of the attempts) beyond which the station is
// "waiting": twice the update time (or the block length), at least a second.
int64_t waitingAfterMicros(const AcquisitionState& state);

struct ReportedState {
    std::string name;  // "acquiring", "waiting", "retrying" or "stopped"
    int64_t sinceMicros = 0;
};
ReportedState reportedState(const AcquisitionState& state, int64_t nowMicros);

}  // namespace orvex::station
