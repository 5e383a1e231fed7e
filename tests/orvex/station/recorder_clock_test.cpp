#include "station/recorder_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orvex::station {
namespace {

// A recorder that follows the model exactly, a line, and a host that stamps the bursts late by
// a seeded random delay; the placements are compared with the words' true sampling times.

constexpr int64_t kRunStart = 1'766'577'600'000'000;  // true UTC of the first channel digit
constexpr int64_t kMonoAtStart = 5'000'000'000;       // the host's monotonic clock then
constexpr double kLineDelayMicros = 1500;             // the line's own delay, in every time
constexpr double kLineBytesPerSecond = 960;

struct Loss {
    int burst;  // the last `words` words of this burst of the first stream never arrive
    int words;
    bool flagged;  // the block after them says so
};

struct HostStep {
    double atSeconds;  // true time after the run's start
    double seconds;    // the host's UTC jumps by this much (the monotonic clock does not)
};

struct StreamSpec {
    int channel = 1;
    double rate = 200;
    double seconds = 300;
};

struct Row {
    const char* name;
    double ppm = 0;
    double burst = 1;
    int update = 1;
    std::vector<StreamSpec> streams = {StreamSpec{}};
    double wanderPpm = 0;  // a sine of this amplitude on the ppm, period wanderPeriod
    double wanderPeriod = 600;
    double jitterMicros = 300;  // mean of the host's exponential delay
    double outlierShare = 0;    // arrivals late by up to 0.5 s
    double spellShare = 0;      // arrivals that begin 4 in a row late by 0.1-0.5 s
    std::vector<Loss> losses = {};
    std::vector<HostStep> steps = {};
    double arrivalsStopAt = 0;  // no burst arrivals come from this true second on (0: never)
    // Largest error allowed in a stream's first minute of bursts and after it: the goal is 50
    // and 10 ms; on this model the fit does better (the line's 1.5 ms is in every error).
    double earlyMs = 5;
    double lateMs = 3;
    std::vector<SegmentReason> segments = {SegmentReason::First};
    // For this long after a host step or an unflagged loss the error may be its size more.
    double excuseSeconds = 0;
    bool settledAtEnd = true;
    double ppmWithin = 3;  // the rate measured at the end against the truth
};

class Rng {
  public:
    explicit Rng(uint64_t seed) : engine_(seed) {}
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double exponential(double mean) { return -mean * std::log(1 - uniform()); }

  private:
    std::mt19937_64 engine_;
};

struct StreamTruth {
    StreamSpec spec;
    double digitSeconds = 0;             // true time of the channel digit after the run's start
    std::vector<uint64_t> recorderWord;  // of each received word
    double firstBurstSeconds = 0;        // true time the first burst left
};

struct FedBlock {
    size_t stream = 0;
    double fedAt = 0;  // true µs after the run's start
    ClockBlock block;
    std::vector<ClockArrival> arrivals;
};

struct Placed {
    size_t stream;
    uint64_t first;
    PlacedWords words;
};

struct Event {
    double atSeconds;   // true time after the run's start
    double sizeMicros;  // how far the times may be off for a while after it
};

class Simulation {
  public:
    explicit Simulation(const Row& row) : row_(row), rng_(seedOf(row.name)) {}

    static uint64_t seedOf(const char* name) {
        uint64_t h = 0xcbf29ce484222325;  // FNV-1a of the row's name
        for (const char* c = name; *c != 0; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 0x100000001b3;
        return h;
    }

    // True seconds after the run's start at which recorder time `tau` of stream `s` falls.
    double trueSeconds(const StreamTruth& s, double tau) const {
        double eps = row_.ppm * 1e-6;
        double a = row_.wanderPpm * 1e-6;
        double p = row_.wanderPeriod;
        return s.digitSeconds + tau / (1 + eps) -
               a * p / (2 * std::numbers::pi) * std::sin(2 * std::numbers::pi * tau / p);
    }

    double hostError(double trueSeconds) const {
        double error = 0;
        for (const HostStep& step : row_.steps)
            if (trueSeconds >= step.atSeconds) error += step.seconds * 1e6;
        return error;
    }

    double hostDelay() {
        if (spellLeft_ > 0) {
            --spellLeft_;
            return 100'000 + 400'000 * rng_.uniform();
        }
        double delay = rng_.exponential(row_.jitterMicros);
        if (rng_.uniform() < row_.spellShare) spellLeft_ = 3;
        if (rng_.uniform() < row_.outlierShare) delay += 500'000 * rng_.uniform();
        return delay;
    }

    ClockArrival stamp(uint64_t firstWord, double trueMicros) const {
        ClockArrival a;
        a.firstWord = firstWord;
        a.monoMicros = kMonoAtStart + std::llround(trueMicros);
        a.utcMicros = kRunStart + std::llround(trueMicros + hostError(trueMicros / 1e6));
        return a;
    }

    // Makes the stream's blocks as the live sink delivers them, in host time order.
    void generate() {
        double start = 0;
        for (const StreamSpec& spec : row_.streams) {
            StreamTruth truth;
            truth.spec = spec;
            truth.digitSeconds = start;
            generateStream(truth);
            streams_.push_back(std::move(truth));
            start += spec.seconds + 7.5;  // the next channel digit a little after the last burst
        }
    }

    void generateStream(StreamTruth& s) {
        const size_t streamIndex = streams_.size();
        const double rate = s.spec.rate;
        const auto perBurst = static_cast<uint64_t>(std::llround(row_.burst * rate));
        const auto bursts = static_cast<uint64_t>(s.spec.seconds / row_.burst);
        std::vector<double> available;  // true µs after the run's start each received word is in
        std::vector<ClockArrival> arrivals;
        std::vector<double> stamps;
        std::vector<uint64_t> lostBefore;
        for (uint64_t b = 0; b < bursts; ++b) {
            int lost = 0;
            bool flagged = false;
            for (const Loss& loss : row_.losses)
                if (streamIndex == 0 && static_cast<uint64_t>(loss.burst) == b) {
                    lost = loss.words;
                    flagged = loss.flagged;
                }
            double leaves = trueSeconds(s, static_cast<double>(b + 1) * row_.burst) * 1e6;
            if (b == 0) s.firstBurstSeconds = leaves / 1e6;
            double taken = leaves + kLineDelayMicros + hostDelay();
            uint64_t first = s.recorderWord.size();
            if (row_.arrivalsStopAt == 0 || leaves < row_.arrivalsStopAt * 1e6) {
                arrivals.push_back(stamp(first, taken));
                stamps.push_back(taken);
            }
            for (uint64_t j = 0; j + static_cast<uint64_t>(lost) < perBurst; ++j) {
                s.recorderWord.push_back(b * perBurst + j);
                double line = leaves + kLineDelayMicros +
                              static_cast<double>(2 * j + 2) / kLineBytesPerSecond * 1e6;
                available.push_back(std::max(taken, line));
            }
            if (lost > 0) {
                if (flagged) lostBefore.push_back(s.recorderWord.size());
                if (!flagged) excused_.push_back({leaves / 1e6, lost / rate * 1e6});
            }
        }
        const auto perBlock = static_cast<uint64_t>(row_.update * std::llround(rate));
        size_t nextArrival = 0;
        double fedAt = 0;
        for (uint64_t k0 = 0; k0 + perBlock <= s.recorderWord.size(); k0 += perBlock) {
            FedBlock fed;
            fed.stream = streamIndex;
            fed.block.firstWord = k0;
            fed.block.count = perBlock;
            fed.block.channel = s.spec.channel;
            fed.block.nominalRate = rate;
            fed.block.restart = k0 == 0;
            for (uint64_t at : lostBefore)
                if (at >= k0 && at < k0 + perBlock) {
                    fed.block.wordLost = true;
                    fed.block.lostBefore = at;
                }
            // The program notices a whole block when it next polls.
            fedAt = std::max(fedAt, available[k0 + perBlock - 1] + 20'000 * rng_.uniform());
            fed.fedAt = fedAt;
            while (nextArrival < arrivals.size() && stamps[nextArrival] <= fedAt)
                fed.arrivals.push_back(arrivals[nextArrival++]);
            fed_.push_back(std::move(fed));
        }
    }

    // Feeds the blocks and places them as they become placeable, as the station's worker does.
    void run() {
        generate();
        std::deque<FedBlock*> held;
        double now = 0;
        auto placeHeld = [&](bool force) {
            while (!held.empty()) {
                FedBlock& f = *held.front();
                longestHold_ = std::max(longestHold_, now - f.fedAt);
                uint64_t first = f.block.firstWord;
                PlacedWords p = placeWords(clock_, first, f.block.firstWord + f.block.count, force);
                if (!p.placed) return;
                if (first == 0) firstHold_.push_back(now - f.fedAt);
                placed_.push_back({f.stream, first, p});
                if (p.endWord < f.block.firstWord + f.block.count) {
                    f.block.count -= p.endWord - f.block.firstWord;
                    f.block.firstWord = p.endWord;
                } else {
                    held.pop_front();
                }
            }
        };
        for (FedBlock& f : fed_) {
            if (f.block.restart) placeHeld(true);
            now = f.fedAt;
            feedBlock(clock_, f.block, f.arrivals);
            held.push_back(&f);
            placeHeld(false);
            if (observe) observe(clock_, f);
            std::vector<SegmentStart> taken = takeSegments(clock_);
            segments_.insert(segments_.end(), taken.begin(), taken.end());
        }
        placeHeld(true);
        std::vector<SegmentStart> taken = takeSegments(clock_);
        segments_.insert(segments_.end(), taken.begin(), taken.end());
    }

    // Called after each block fed and placed.
    std::function<void(const RecorderClock&, const FedBlock&)> observe;

    void check() {
        double early = 0, late = 0, excess = 0;
        std::string worst;
        for (const HostStep& step : row_.steps)
            excused_.push_back({step.atSeconds, step.seconds * 1e6});
        uint64_t words = 0;
        for (size_t i = 0; i < placed_.size(); ++i) {
            const Placed& p = placed_[i];
            const StreamTruth& s = streams_[p.stream];
            SCOPED_TRACE("placement " + std::to_string(i) + " at word " + std::to_string(p.first));
            // Every word is placed once, in order.
            if (i > 0 && placed_[i - 1].stream == p.stream) {
                ASSERT_EQ(p.first, placed_[i - 1].words.endWord);
            }
            for (uint64_t k = p.first; k < p.words.endWord; ++k, ++words) {
                double at = static_cast<double>(p.words.startMicros - kRunStart) +
                            static_cast<double>(k - p.first) * 1e6 / p.words.sampleRate;
                double truth =
                    trueSeconds(s, static_cast<double>(s.recorderWord[k]) / s.spec.rate) * 1e6;
                double error = std::abs(at - (truth + hostError(truth / 1e6)));
                bool excusedHere = false;
                for (const Event& e : excused_)
                    if (truth >= e.atSeconds * 1e6 &&
                        truth < (e.atSeconds + row_.excuseSeconds) * 1e6) {
                        excess =
                            std::max(excess, error - std::abs(e.sizeMicros) - row_.lateMs * 1000);
                        excusedHere = true;
                    }
                if (excusedHere) continue;
                double& worstHere = truth < (s.firstBurstSeconds + 60) * 1e6 ? early : late;
                if (error > worstHere) {
                    worstHere = error;
                    worst = "word " + std::to_string(k) + " of stream " + std::to_string(p.stream) +
                            " at " + std::to_string(truth / 1e6) + " s";
                }
            }
        }
        EXPECT_GT(words, 0u);
        // Words wait for the fit to confirm the rate, not for the end of the run.
        EXPECT_LE(longestHold_, 65e6);
        // A new stream of the same recorder starts from the rate measured before: two bursts.
        ASSERT_EQ(firstHold_.size(), streams_.size());
        for (size_t i = 1; i < firstHold_.size(); ++i)
            EXPECT_LE(firstHold_[i], 3 * row_.burst * 1e6);
        EXPECT_LE(early, row_.earlyMs * 1000) << worst;
        EXPECT_LE(late, row_.lateMs * 1000) << worst;
        EXPECT_LE(excess, 0);
        std::printf("%s: early %.3f ms, late %.3f ms, held %.1f s\n", row_.name, early / 1000,
                    late / 1000, longestHold_ / 1e6);
        checkContinuity();
        checkSegments();
        ClockState state = clockState(clock_);
        EXPECT_EQ(state.settled, row_.settledAtEnd);
        // The rate measured is the recorder's over the fit's window of two minutes.
        const StreamTruth& last = streams_.back();
        double tauEnd = last.spec.seconds, tauStart = tauEnd - 120;
        double ppm =
            ((tauEnd - tauStart) / (trueSeconds(last, tauEnd) - trueSeconds(last, tauStart)) - 1) *
            1e6;
        EXPECT_NEAR(state.ppm, ppm, row_.ppmWithin);
    }

    // Readers join records whose start lies within half a sample of the previous record's end
    // at its rate and whose rate is within 100 ppm of the trace's: one trace per segment.
    void checkContinuity() {
        double firstRate = 0;
        for (size_t i = 0; i < placed_.size(); ++i) {
            const PlacedWords& p = placed_[i].words;
            if (i == 0) {
                EXPECT_TRUE(p.newSegment);
            }
            if (p.newSegment) {
                firstRate = p.sampleRate;
                // A channel's new segment never starts before its previous one's last sample.
                for (size_t j = i; j-- > 0;)
                    if (streams_[placed_[j].stream].spec.channel ==
                        streams_[placed_[i].stream].spec.channel) {
                        const PlacedWords& q = placed_[j].words;
                        double lastSample = static_cast<double>(q.startMicros) +
                                            static_cast<double>(q.endWord - placed_[j].first - 1) *
                                                1e6 / q.sampleRate;
                        EXPECT_GT(static_cast<double>(p.startMicros), lastSample)
                            << "placement " << i;
                        break;
                    }
                continue;
            }
            const Placed& prev = placed_[i - 1];
            double period = 1e6 / prev.words.sampleRate;
            double end = static_cast<double>(prev.words.startMicros) +
                         static_cast<double>(prev.words.endWord - prev.first) * period;
            ASSERT_LT(std::abs(static_cast<double>(p.startMicros) - end), period / 2)
                << "placement " << i;
            ASSERT_LT(std::abs(p.sampleRate / prev.words.sampleRate - 1), 100e-6)
                << "placement " << i;
            ASSERT_LT(std::abs(p.sampleRate / firstRate - 1), 100e-6) << "placement " << i;
        }
    }

    void checkSegments() {
        std::vector<SegmentReason> reasons;
        for (const Placed& p : placed_)
            if (p.words.newSegment) reasons.push_back(p.words.reason);
        EXPECT_EQ(reasons, row_.segments);
        ASSERT_EQ(segments_.size(), reasons.size());
        size_t loss = 0, step = 0;
        for (const SegmentStart& s : segments_) {
            if (s.reason == SegmentReason::LostWords) {
                // The words lost, measured on the timeline, to within a word.
                while (loss < row_.losses.size() && !row_.losses[loss].flagged) ++loss;
                if (loss < row_.losses.size()) {
                    EXPECT_NEAR(s.lostWords, row_.losses[loss++].words, 1.0);
                }
            }
            if (s.reason == SegmentReason::HostClockStep) {
                while (step < row_.steps.size() && std::abs(row_.steps[step].seconds) < 1) ++step;
                ASSERT_LT(step, row_.steps.size());
                EXPECT_NEAR(static_cast<double>(s.stepMicros), row_.steps[step++].seconds * 1e6,
                            1000);
            }
        }
        // The records of the first minute and of a minute after a host step of 1 s or more are
        // "time tag questionable"; no others once the fit has settled.
        for (const Placed& p : placed_) {
            const StreamTruth& s = streams_[p.stream];
            double truth =
                trueSeconds(s, static_cast<double>(s.recorderWord[p.first]) / s.spec.rate);
            bool excused = false;
            for (const Event& e : excused_)
                if (truth >= e.atSeconds && truth < e.atSeconds + row_.excuseSeconds + 70)
                    excused = true;
            if (p.first == 0) {
                EXPECT_TRUE(p.words.questionable);
            }
            if (row_.arrivalsStopAt > 0 && truth > row_.arrivalsStopAt) {
                // A minute of words past the newest burst is no longer confirmed.
                if (truth > row_.arrivalsStopAt + 65) {
                    EXPECT_TRUE(p.words.questionable) << truth;
                }
            } else if (truth > s.firstBurstSeconds + 90 && !excused) {
                EXPECT_FALSE(p.words.questionable) << truth;
            }
        }
        for (const HostStep& h : row_.steps) {
            bool marked = false;
            for (const Placed& p : placed_) {
                const StreamTruth& s = streams_[p.stream];
                double truth =
                    trueSeconds(s, static_cast<double>(s.recorderWord[p.first]) / s.spec.rate);
                if (truth > h.atSeconds + 3 * row_.burst + row_.update + 1 &&
                    truth < h.atSeconds + 30)
                    marked = marked || p.words.questionable;
            }
            EXPECT_TRUE(marked) << "host step at " << h.atSeconds << " s";
        }
    }

  private:
    const Row& row_;
    Rng rng_;
    int spellLeft_ = 0;
    std::vector<StreamTruth> streams_;
    std::vector<FedBlock> fed_;
    std::vector<Event> excused_;
    RecorderClock clock_;
    std::vector<Placed> placed_;
    std::vector<SegmentStart> segments_;
    double longestHold_ = 0;
    std::vector<double> firstHold_;  // of each stream's first block
};

using R = SegmentReason;

TEST(RecorderClock, FollowsTheRecordersClockWithinTheGoalAndKeepsOneTracePerSegment) {
    const Row rows[] = {
        {.name = "nominal"},
        {.name = "+100 ppm", .ppm = 100},
        {.name = "-100 ppm", .ppm = -100},
        {.name = "+3000 ppm", .ppm = 3000},
        {.name = "-3000 ppm", .ppm = -3000},
        {.name = "+10000 ppm", .ppm = 10000},
        {.name = "-10000 ppm", .ppm = -10000},
        {.name = "+3000 ppm, host delays of ms and outliers of 0.5 s",
         .ppm = 3000,
         .jitterMicros = 2000,
         .outlierShare = 0.05,
         .spellShare = 0.01,
         .earlyMs = 10,
         .lateMs = 5,
         .ppmWithin = 10},
        {.name = "+40 ppm wandering by 30 ppm over 10 minutes",
         .ppm = 40,
         .streams = {{.seconds = 1200}},
         .wanderPpm = 30},
        {.name = "three hours at +50 ppm wandering by 20 ppm an hour",
         .ppm = 50,
         .streams = {{.seconds = 3 * 3600}},
         .wanderPpm = 20,
         .wanderPeriod = 3600},
        {.name = "4 s bursts, 1 s blocks, +3000 ppm", .ppm = 3000, .burst = 4},
        {.name = "4 s bursts, 5 s blocks, -3000 ppm, host delays and outliers",
         .ppm = -3000,
         .burst = 4,
         .update = 5,
         .jitterMicros = 2000,
         .outlierShare = 0.1,
         .spellShare = 0.02,
         .earlyMs = 10,
         .lateMs = 8,
         .ppmWithin = 25},
        {.name = "4 s bursts, 5 s blocks, 400 a second, +10000 ppm",
         .ppm = 10000,
         .burst = 4,
         .update = 5,
         .streams = {{.rate = 400}}},
        {.name = "4 s bursts, 5 s blocks, -3000 ppm", .ppm = -3000, .burst = 4, .update = 5},
        {.name = "1 s bursts, 5 s blocks, +10000 ppm", .ppm = 10000, .update = 5},
        {.name = "words lost twice, flagged",
         .ppm = 500,
         .losses = {{100, 37, true}, {180, 150, true}},
         .segments = {R::First, R::LostWords, R::LostWords}},
        {.name = "words lost, not flagged",
         .ppm = 500,
         .losses = {{150, 100, false}},
         .segments = {R::First, R::LostWords},
         .excuseSeconds = 25},
        {.name = "host clock 0.4 s forwards",
         .ppm = 200,
         .streams = {{.seconds = 1200}},
         .steps = {{200, 0.4}},
         .excuseSeconds = 900},
        {.name = "host clock 0.4 s backwards",
         .ppm = 200,
         .streams = {{.seconds = 1200}},
         .steps = {{200, -0.4}},
         .excuseSeconds = 900},
        {.name = "host clock 30 s forwards",
         .ppm = 200,
         .steps = {{150, 30}},
         .segments = {R::First, R::HostClockStep},
         .excuseSeconds = 10},
        {.name = "host clock 2 s backwards",
         .ppm = 200,
         .steps = {{150, -2}},
         .segments = {R::First, R::HostClockStep},
         .excuseSeconds = 1000,
         .settledAtEnd = false},
        {.name = "no more arrivals after 200 s, +3000 ppm",
         .ppm = 3000,
         .arrivalsStopAt = 200,
         .settledAtEnd = false},
        {.name = "channel change and a new rate",
         .ppm = -3000,
         .streams = {{.channel = 1, .seconds = 150},
                     {.channel = 2, .seconds = 150},
                     {.channel = 2, .rate = 100, .seconds = 150}},
         .segments = {R::First, R::ChannelChange, R::RateChange}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Simulation simulation(row);
        simulation.run();
        simulation.check();
    }
}

TEST(RecorderClock, SlewsASmallHostStepOutAtABoundedPaceAndSaysSo) {
    const Row row{.name = "host clock 0.4 s forwards",
                  .ppm = 200,
                  .streams = {{.seconds = 1200}},
                  .steps = {{200, 0.4}}};
    Simulation simulation(row);
    struct Seen {
        double at;
        ClockState state;
    };
    std::vector<Seen> seen;
    simulation.observe = [&](const RecorderClock& clock, const FedBlock& fed) {
        seen.push_back({fed.fedAt / 1e6, clockState(clock)});
    };
    simulation.run();
    const int64_t anchor = kRunStart - kMonoAtStart;
    double previous = 0, doneAt = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(std::to_string(s.at) + " s");
        if (s.at < 199) {
            EXPECT_EQ(s.state.anchorMicros, anchor);
            EXPECT_EQ(s.state.slewMicros, 0);
            EXPECT_EQ(s.state.lastStepMicros, 0);
        } else if (s.at > 205) {
            EXPECT_NEAR(static_cast<double>(s.state.anchorMicros - anchor), 400'000, 1);
            EXPECT_NEAR(static_cast<double>(s.state.lastStepMicros), 400'000, 1);
            // The timeline starts 0.4 s behind the host's new UTC and closes up by at most
            // 500 ppm of the second each block holds.
            double left = static_cast<double>(-s.state.slewMicros);
            EXPECT_GE(left, 0);
            if (previous > 0) {
                EXPECT_LE(previous - left, 501);
            }
            EXPECT_EQ(s.state.settled, left <= 10'000);
            if (left == 0 && doneAt == 0) doneAt = s.at;
            previous = left;
        }
        if (s.at > 30) {
            EXPECT_NEAR(s.state.ppm, 200, s.at < 70 ? 20 : 3);
        }
    }
    // 0.4 s at 500 ppm: 800 s.
    EXPECT_GT(doneAt, 990);
    EXPECT_LT(doneAt, 1030);
}

TEST(RecorderClock, TimesNothingWithoutAnArrivalAndRefusesRangesOutOfOrder) {
    const int64_t utc = kRunStart, mono = kMonoAtStart;
    RecorderClock clock;
    feedBlock(clock, ClockBlock{.firstWord = 0, .count = 200, .channel = 1, .nominalRate = 200},
              {});
    int64_t at = 0;
    EXPECT_FALSE(sampleTime(clock, 0, at));
    EXPECT_FALSE(placeWords(clock, 0, 200, true).placed);

    // A block without a rate is no block.
    feedBlock(clock, ClockBlock{.firstWord = 200, .count = 200, .channel = 1}, {});
    EXPECT_EQ(clock.fedEnd, 200u);

    // The first burst's first byte came when its last word had been sampled; the next burst
    // has not begun, so nothing is confirmed: the words wait unless forced, and then take the
    // nominal rate back from that arrival.
    const ClockArrival first{0, utc + 1'000'000, mono + 1'000'000};
    const ClockArrival stale{200, utc + 900'000, mono + 900'000};  // older than the first
    const ClockArrival both[] = {first, stale};
    feedBlock(clock, ClockBlock{.firstWord = 200, .count = 0, .channel = 1, .nominalRate = 200},
              both);
    EXPECT_FALSE(placeWords(clock, 0, 200).placed);
    EXPECT_EQ(clockState(clock).points, 0);
    EXPECT_FALSE(placeWords(clock, 100, 200, true).placed);  // not where the words begin
    PlacedWords p = placeWords(clock, 0, 300, true);         // only what was fed
    ASSERT_TRUE(p.placed);
    EXPECT_EQ(p.endWord, 200u);
    EXPECT_TRUE(p.newSegment);
    EXPECT_EQ(p.reason, SegmentReason::First);
    EXPECT_TRUE(p.questionable);
    EXPECT_EQ(p.sampleRate, 200);
    EXPECT_EQ(p.startMicros, utc);
    EXPECT_FALSE(placeWords(clock, 0, 200, true).placed);  // placed already

    // A new stream counts from 0 again: a burst of the old one that comes with it is not its.
    const ClockArrival old[] = {{5000, utc + 1'100'000, mono + 1'100'000}};
    feedBlock(
        clock,
        ClockBlock{.firstWord = 0, .count = 200, .channel = 1, .nominalRate = 200, .restart = true},
        old);
    EXPECT_FALSE(clock.hasPending);
}

}  // namespace
}  // namespace orvex::station
