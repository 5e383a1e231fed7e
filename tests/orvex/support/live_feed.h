// A recorder fed straight into a live sink, as the live trace would hand its blocks over: words
// k = 0, 1, ... sampled at t0 + k / (rate (1 + ppm / 10^6)), a burst every second of recorder time
// whose first byte arrives at the next second's boundary (plus any delay given), blocks of one
// second's words. For the station's tests, which need no emulated PC for this.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "acquisition/live_sink.h"

namespace orvex::station::test {

struct LiveFeed {
    int64_t t0Micros = 0;    // UTC of word 0
    int64_t monoOffset = 0;  // the host's monotonic clock less its UTC
    int rate = 200;          // nominal words per second
    double ppm = 0;          // the recorder's clock against true time
    int channel = 1;
    uint64_t next = 0;  // index of the next word fed
    bool restart = true;
    bool lost = false;
    int64_t utcStepMicros = 0;  // the host's UTC clock stepped by this much
    // The host's delay in taking the burst of recorder second b (0 when empty).
    std::function<int64_t(uint64_t)> delay;
    // The sample value of word k.
    std::function<int16_t(uint64_t)> value = [](uint64_t k) {
        return static_cast<int16_t>(std::lround(2000 * std::sin(0.07 * static_cast<double>(k))));
    };

    double trueMicros(uint64_t k) const {
        return static_cast<double>(t0Micros) +
               static_cast<double>(k) * 1e6 / (rate * (1 + ppm * 1e-6));
    }

    // Feeds `blocks` blocks of one second of words each; returns the words.
    std::vector<int16_t> feed(LiveSink& sink, int blocks) {
        std::vector<int16_t> all;
        for (int b = 0; b < blocks; ++b) {
            std::vector<int16_t> words(static_cast<size_t>(rate));
            for (size_t i = 0; i < words.size(); ++i) words[i] = value(next + i);
            std::vector<BurstArrival> bursts;
            for (uint64_t k = next; k < next + words.size(); ++k) {
                if (k % static_cast<uint64_t>(rate) != 0) continue;
                const uint64_t second = k / static_cast<uint64_t>(rate);
                // The burst of recorder second `second` leaves when that second ends.
                const double leaves = trueMicros((second + 1) * static_cast<uint64_t>(rate));
                const int64_t late = delay ? delay(second) : 0;
                const int64_t utc = std::llround(leaves) + late;
                bursts.push_back({k, utc + utcStepMicros, utc + monoOffset});
            }
            LiveBlock block;
            block.words = words.data();
            block.count = words.size();
            block.channel = channel;
            block.sampleRate = rate;
            block.arrivalMicros = std::llround(trueMicros(next + words.size())) + utcStepMicros;
            block.restart = restart;
            block.firstWord = next;
            block.bursts = bursts.data();
            block.burstCount = bursts.size();
            block.wordLost = lost;
            sink.block(block);
            restart = lost = false;
            next += words.size();
            all.insert(all.end(), words.begin(), words.end());
        }
        return all;
    }

    // The next `count` words are lost on the line: the next block's index jumps past them.
    void lose(uint64_t count) {
        next += count;
        lost = true;
    }

    // A new stream (a restart of the trace or another channel) whose word 0 is sampled at
    // `t0`.
    void startStream(int64_t t0, int newChannel, int newRate) {
        t0Micros = t0;
        channel = newChannel;
        rate = newRate;
        next = 0;
        restart = true;
    }
};

}  // namespace orvex::station::test
