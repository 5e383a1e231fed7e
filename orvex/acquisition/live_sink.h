// The one road out of the live trace: whoever wants the recorder's words beside the screen
// (the station: archive, servers, trigger) hands the trace a LiveSink. The trace calls it on
// the emulated PC's thread once per update block, after the block is drawn (twice when words
// were lost inside the block: the words after the loss are a block of their own); the callee
// must only copy what it needs and return (no waiting, no I/O that can block). The pointers
// are valid during the call only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {

// When a burst of the recorder began to arrive: the first byte after a pause in the line
// (recorder_link.h says how long a pause is). The times are those of the read that took the
// byte off the device, less the line time of the bytes read with it after it.
struct BurstArrival {
    uint64_t firstWord = 0;  // stream index of the burst's first word
    int64_t utcMicros = 0;   // host UTC clock, microseconds since 1970
    int64_t monoMicros = 0;  // monotonic clock (std::chrono::steady_clock), microseconds
};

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
    // Stream index of words[0]: 0 is the first word after the word boundary was found (at the
    // restart); the words of a block follow one another, and the index counts lost words too.
    uint64_t firstWord = 0;
    const BurstArrival* bursts = nullptr;  // every burst whose first word is in this block
    size_t burstCount = 0;
    // Words were lost just before this block: a burst of odd length (a byte lost or added on
    // the line) was dropped when the word boundary was found again at the next burst.
    bool wordLost = false;
};

// What the program is doing with the recorder, for the station's status reports.
struct LiveStatus {
    enum class State { Acquiring, Retrying, Stopped };
    State state = State::Stopped;
    std::string lastError;    // why the last trace ended, empty when it has not failed
    int64_t retryMicros = 0;  // host UTC clock of the next attempt while Retrying
    // What the trace runs with (its settings): the recorder channel 1..3, samples per second
    // and seconds per update block; 0 when not known.
    int channel = 0;
    int sampleRate = 0;
    int updateSeconds = 0;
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
