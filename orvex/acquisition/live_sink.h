// The one road out of the live trace: whoever wants the recorder's words beside the screen
// (the station: archive, servers, trigger) hands the trace a LiveSink. The trace calls it on
// the emulated PC's thread once per update block, after the block is drawn; the callee must
// only copy what it needs and return (no waiting, no I/O that can block).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {

struct LiveBlock {
    const int16_t* words = nullptr;  // the block's sample words, oldest first
    size_t count = 0;
    int channel = 1;     // recorder channel 1..3
    int sampleRate = 0;  // samples per second of the settings
    // Host UTC clock (microseconds since 1970) when the block's last word had arrived.
    int64_t arrivalMicros = 0;
    // First block after the trace started or the channel changed: the words do not
    // continue the previous block.
    bool restart = false;
};

// What the program is doing with the recorder, for the station's status reports.
struct LiveStatus {
    enum class State { Acquiring, Retrying, Stopped };
    State state = State::Stopped;
    std::string lastError;    // why the last trace ended, empty when it has not failed
    int64_t retryMicros = 0;  // host UTC clock of the next attempt while Retrying
};

struct LiveSink {
    std::function<void(const LiveBlock&)> block;
    std::function<void(const LiveStatus&)> status;
};

// Host UTC clock in microseconds since 1970.
inline int64_t hostMicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvex
