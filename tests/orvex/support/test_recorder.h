// A recorder played by the test on the controlling side of a pseudo-terminal: it takes the
// bytes the program sends, and on a channel digit sends sample words in bursts with pauses,
// or misbehaves as a plan asks. Every word it sends is the next value of one counter (1, 2,
// 3, ...), so a run of captured words shows at once whether it is contiguous.
//
// It is not recsim, on purpose. recsim is the recorder a user runs beside the program: real
// signals (sines and noise) paced like the recorder, its faults as whole modes. The tests here
// need what recsim must not offer: words that count, a fault at one exact byte (a dropped
// byte, a burst that starts mid-word, a hang-up after a set time), silence on chosen channels,
// and a record of every byte the program sent, all inside the test process without a child
// to start and stop. Where both name a fault (silent channels, reply then silent, no pause,
// flood) recsim's own tests (tests/tools/recsim_test.cpp) check its mode and the tests here
// check the program's answer to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing_support {

struct RecorderPlan {
    int burstWords = 200;          // words per burst
    double burstInterval = 0.4;    // seconds from one burst to the next
    std::set<int> silentChannels;  // digits of channels that never send
    bool replyThenSilent = false;  // silent channels first answer a few bytes at once
    bool startMidWord = false;     // the first burst after a digit begins with a lone byte
    bool noPause = false;          // a stream without pauses: small pieces every 20 ms
    long dropByteAt = -1;          // this byte of the stream (counted from 0) is never sent
    double hangupAfter = -1;       // seconds after the first digit: the line goes away
    bool flood = false;            // bytes as fast as the line takes them
    int maxBursts = -1;            // per channel digit; -1 without limit
    // Each byte at its time at the line's pace (960 bytes a second, a lost byte keeping its
    // slot) instead of a burst at once; with noPause an unbroken stream at that pace. A paced
    // burst of 200 words lasts 0.417 s, so its interval must be longer.
    bool linePace = false;
    bool streamBeforeDigit = false;  // the stream runs from the start, before any digit
};

// When a burst's first byte was written: the counter value of its first word and the
// monotonic clock (std::chrono::steady_clock) in microseconds.
struct BurstSent {
    int firstWord = 0;
    int64_t monoMicros = 0;
};

class TestRecorder {
  public:
    explicit TestRecorder(RecorderPlan plan);
    ~TestRecorder();
    TestRecorder(const TestRecorder&) = delete;
    TestRecorder& operator=(const TestRecorder&) = delete;

    const std::string& path() const { return slavePath_; }
    // Every byte the program sent, in order.
    std::string received() const;
    // Every word sent, in order, and the counter value of the first word sent after each
    // channel digit.
    std::vector<int16_t> sentWords() const;
    std::vector<int> firstWordsAfterDigits() const;
    // Every burst sent, in order.
    std::vector<BurstSent> burstsSent() const;
    // Bursts begun since the last channel digit.
    int bursts() const { return bursts_.load(); }
    int digits() const { return digits_.load(); }
    bool hungUp() const { return hungUp_.load(); }

  private:
    void run();
    bool writeAll(const std::vector<uint8_t>& bytes);
    // Writes byte i at `start` plus slots[i] byte times of the line.
    void writePaced(const std::vector<uint8_t>& bytes, const std::vector<long>& slots,
                    double start);

    RecorderPlan plan_;
    int master_ = -1;
    int slave_ = -1;  // kept open, so the line stays up between the program's openings
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> bursts_{0};
    std::atomic<int> digits_{0};
    std::atomic<bool> hungUp_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::vector<int16_t> sent_;
    std::vector<int> digitStarts_;
    std::vector<BurstSent> burstsSent_;
    uint16_t counter_ = 0;
    long streamBytes_ = 0;
};

}  // namespace orvex::testing_support
