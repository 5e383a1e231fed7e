/*
 * Turns blocks of samples into events by comparing signal energy over a short and a long window,
 * and passes finished events to the file, the log, the in-memory list and the alarm command.
 * detectEvents does the signal work on a StreamTrigger alone: filter, square, update the running
 * sums, then open or close an event. feedTrigger keeps one such state per stream and hands what
 * ended to record. stopTrigger closes events still open before it stops the hook runner. The
 * option parsers check what can be judged without a sample rate; checkTriggerRate does the rest
 * once a block brings one.
 */
#include "station/trigger/trigger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "station/common/utc_time.h"

namespace orvex::station {

// Shared between the Trigger and the hook runner's callback, so a line from the runner's thread
// finds the mutex and callback alive.
struct TriggerLog {
    std::mutex mutex;
    TriggerLogFunction callback;
};

namespace {

// The sample cap applies as well: 3600 s at 1000 samples/s is 3,600,000 samples and fits, at 1200
// samples/s it is 4,320,000 and is refused.
constexpr double kMaxWindowSeconds = 3600;
// The long window's ring holds one 8-byte square a sample: 32 MiB at most.
constexpr int64_t kMaxWindowSamples = int64_t{1} << 22;
// Filtered samples are squared on a grid of 1/4096 count, clamped so that a square stays
// below 2^62.
constexpr double kGridSteps = 4096.0;
// The square still fits a signed 64-bit product. A full ring of 2^22 such squares sums to just
// under 2^84, which is why the sums need SquareSum.
constexpr int64_t kGridLimit = (int64_t{1} << 31) - 1;

// The callback runs with the mutex held, which keeps lines from two threads apart. The mutex is
// not recursive, so a callback must not cause another line to be logged here.
void note(TriggerLog& log, const std::string& line) {
    std::lock_guard lock(log.mutex);
    std::fprintf(stderr, "orvex: %s\n", line.c_str());
    if (log.callback) log.callback(line);
}

// Strict list of finite numbers: an empty text, "1,,2" and a trailing comma all fail on the empty
// part. On failure `numbers` may hold the parts read so far.
bool parseNumbers(std::string_view text, std::vector<double>& numbers) {
    numbers.clear();
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // strtod needs a terminated string, which a string_view does not promise, hence the copy.
        std::string part(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (part.empty()) return false;
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(part.c_str(), &end);
        // errno catches values out of double's range, the end pointer catches trailing text such
        // as "5s", and isfinite refuses "inf" and "nan", which strtod accepts.
        if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
        numbers.push_back(v);
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

std::string shortText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Rounds to the nearest sample: at 100 samples/s, 0.004 s gives 0 and 0.006 s gives 1. The check
// and the construction both use this, so the lengths checked are the lengths built.
int64_t windowSamples(double seconds, double rate) {
    return static_cast<int64_t>(std::llround(seconds * rate));
}

// The old squares may stay in the ring: pushSquare subtracts a slot only after `filled` shows that
// it was written since the restart.
void restartWindow(StaLtaWindow& w) {
    w.next = 0;
    w.filled = 0;
    w.staSum = 0;
    w.ltaSum = 0;
}

// Adds the newest square; returns the ratio, or NaN while the long window fills.
double pushSquare(StaLtaWindow& w, uint64_t square) {
    const auto lta = static_cast<size_t>(w.ltaLength);
    if (w.filled == w.ltaLength) {
        // `next` is the oldest slot once the ring is full, so its square must leave the sum before
        // it is overwritten.
        w.ltaSum -= w.squares[w.next];
    } else {
        ++w.filled;
    }
    w.squares[w.next] = square;
    w.ltaSum += square;
    w.staSum += square;
    if (w.filled > w.staLength) {
        // Takes away the square staLength places behind the newest. With lengths 5 and 2 and next
        // = 0 that is slot 3, leaving slots 4 and 0 in the sum. The long window must be strictly
        // longer, or this slot would be the one just overwritten.
        w.staSum -= w.squares[(w.next + lta - static_cast<size_t>(w.staLength)) % lta];
    }
    w.next = (w.next + 1) % lta;
    if (w.filled < w.ltaLength) return std::numeric_limits<double>::quiet_NaN();
    // Avoids 0/0 on an all-zero window.
    if (w.ltaSum == 0) return 0.0;
    // The two means divided, rearranged into one division. Squares 1,1,1,9,9 with lengths 5 and 2
    // give 18 * 5 / (21 * 2) = 2.14. The short window lies inside the long one, so the ratio
    // cannot exceed ltaLength / staLength.
    return static_cast<double>(w.staSum) * static_cast<double>(w.ltaLength) /
           (static_cast<double>(w.ltaSum) * static_cast<double>(w.staLength));
}

void finishEvent(StreamTrigger& s, const TriggerOptions& options, int64_t endMicros, bool cut,
                 std::vector<TriggerEvent>& ended) {
    s.inEvent = false;
    s.current.endMicros = endMicros;
    s.current.cutShort = cut;
    // An event of exactly MIN is kept. With MIN 0 even one that starts and is cut at the same
    // sample, lasting 0, passes.
    if (static_cast<double>(endMicros - s.current.startMicros) < options.minSeconds * 1e6) {
        ++s.droppedShort;
        return;
    }
    ended.push_back(s.current);
}

void record(Trigger& t, const TriggerEvent& e) {
    // Read before appendEvent, which may reopen the file; it decides whether the recovery is worth
    // a line.
    const bool wasClosed = t.csv.fd < 0;
    std::string error = appendEvent(t.csv, e);
    if (!error.empty())
        note(*t.log, "trigger: " + error);
    else if (wasClosed)
        note(*t.log, "trigger: events in " + t.csv.path + " again");
    // Done whether or not the file took the line, so a failed write does not hide the event from
    // the HTTP server.
    rememberEvent(*t.recent, e);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3f", e.peakRatio);
    const std::string label = streamText(e.stream) + " at " + isoTime(e.startMicros);
    note(*t.log, "event " + streamText(e.stream) + " from " + isoTime(e.startMicros) + " to " +
                     isoTime(e.endMicros) + ", peak ratio " + ratio + ", peak " +
                     std::to_string(e.peakCounts) + " counts" +
                     (e.cutShort ? " (cut short by the end of its segment)" : ""));
    if (!t.hook) return;
    std::vector<std::string> env = {
        "ORVEX_EVENT_START=" + isoTime(e.startMicros),
        "ORVEX_EVENT_END=" + isoTime(e.endMicros),
        std::string("ORVEX_EVENT_PEAK_RATIO=") + ratio,
        "ORVEX_EVENT_PEAK_COUNTS=" + std::to_string(e.peakCounts),
        "ORVEX_EVENT_STREAM=" + streamText(e.stream),
    };
    // A full queue costs only the command; the event has already been recorded above.
    if (!queueHook(*t.hook, std::move(env), label)) {
        note(*t.log, "hook skipped for " + label + ": too many commands waiting");
    }
}

}  // namespace

std::string parseTriggerOption(std::string_view text, TriggerOptions& options) {
    std::vector<double> n;
    if (!parseNumbers(text, n) || n.size() < 4 || n.size() > 5) {
        return "--trigger needs STA,LTA,ON,OFF[,MIN] (seconds, ratios, seconds), not \"" +
               std::string(text) + "\"";
    }
    const double sta = n[0], lta = n[1], on = n[2], off = n[3];
    // A text without MIN sets it to 0, also over a value `options` held before.
    const double min = n.size() > 4 ? n[4] : 0.0;
    if (sta <= 0) return "--trigger: the short window STA must be above 0 s";
    if (lta <= sta) return "--trigger: the long window LTA must be longer than STA";
    if (lta > kMaxWindowSeconds) return "--trigger: the long window LTA may be 3600 s at most";
    if (off <= 0 || on < off) return "--trigger: the ratios need 0 < OFF <= ON";
    if (min < 0 || min > kMaxWindowSeconds) {
        return "--trigger: the minimum duration MIN must be 0 to 3600 s";
    }
    options.enabled = true;
    options.staSeconds = sta;
    options.ltaSeconds = lta;
    options.onRatio = on;
    options.offRatio = off;
    options.minSeconds = min;
    return "";
}

std::string parseTriggerBand(std::string_view text, TriggerOptions& options) {
    std::vector<double> n;
    if (!parseNumbers(text, n) || n.size() != 2) {
        return "--trigger-band needs LOW,HIGH in Hz, not \"" + std::string(text) + "\"";
    }
    if (n[0] <= 0 || n[1] <= n[0]) return "--trigger-band needs 0 < LOW < HIGH";
    options.band = true;
    options.lowHz = n[0];
    options.highHz = n[1];
    return "";
}

std::string checkTriggerRate(const TriggerOptions& options, double sampleRate) {
    // Written as a negation so that NaN is refused too.
    if (!(sampleRate > 0)) return "the trigger needs a sample rate above 0";
    if (windowSamples(options.staSeconds, sampleRate) < 1) {
        return "--trigger: STA " + shortText(options.staSeconds) + " s is less than a sample at " +
               shortText(sampleRate) + " samples/s";
    }
    // Rounding can make windows equal that differ in seconds: 1 s and 1.2 s are both one sample at
    // 1 sample/s. pushSquare relies on the strict order.
    if (windowSamples(options.ltaSeconds, sampleRate) <=
        windowSamples(options.staSeconds, sampleRate)) {
        return "--trigger: LTA is not longer than STA at " + shortText(sampleRate) + " samples/s";
    }
    if (windowSamples(options.ltaSeconds, sampleRate) > kMaxWindowSamples) {
        return "--trigger: LTA " + shortText(options.ltaSeconds) + " s is more than " +
               std::to_string(kMaxWindowSamples) + " samples at " + shortText(sampleRate) +
               " samples/s";
    }
    // The filter design takes tan(pi * f / rate), which has its pole at half the rate. At 100
    // samples/s, 50 Hz is refused.
    if (options.band && options.highHz >= sampleRate / 2) {
        return "--trigger-band: HIGH " + shortText(options.highHz) +
               " Hz is not below half the sample rate (" + shortText(sampleRate / 2) + " Hz)";
    }
    return "";
}

StreamTrigger makeStreamTrigger(const TriggerOptions& options, const StreamId& stream,
                                double sampleRate) {
    StreamTrigger s;
    s.stream = stream;
    s.sampleRate = sampleRate;
    s.usable = checkTriggerRate(options, sampleRate).empty();
    // An unusable state has an empty ring, so it must not reach pushSquare; detectEvents returns
    // before that.
    if (!s.usable) return s;
    s.window.staLength = windowSamples(options.staSeconds, sampleRate);
    s.window.ltaLength = windowSamples(options.ltaSeconds, sampleRate);
    s.window.squares.assign(static_cast<size_t>(s.window.ltaLength), 0);
    s.filtering = options.band;
    if (s.filtering) s.filter = designBandPass(options.lowHz, options.highHz, sampleRate);
    return s;
}

void endStreamEvent(StreamTrigger& state, const TriggerOptions& options,
                    std::vector<TriggerEvent>& ended) {
    if (state.inEvent) finishEvent(state, options, state.lastMicros, true, ended);
}

void detectEvents(StreamTrigger& state, const TriggerOptions& options, const TimedBlock& block,
                  std::vector<TriggerEvent>& ended, std::vector<double>* ratios) {
    if (block.samples.empty()) return;
    // A stream's first block normally comes through here too, as a fresh state has rate 0. The
    // open event is ended first because the assignment wipes `current` and `lastMicros`; the new
    // state has `started` false, so the restart below follows.
    if (block.sampleRate != state.sampleRate) {
        endStreamEvent(state, options, ended);
        const uint64_t dropped = state.droppedShort;
        state = makeStreamTrigger(options, block.stream, block.sampleRate);
        state.droppedShort = dropped;
    }
    if (!state.usable) {
        if (ratios) ratios->insert(ratios->end(), block.samples.size(), std::nan(""));
        return;
    }
    if (block.newSegment || !state.started) {
        // Must precede the loop, while lastMicros is still the last sample of the old segment.
        endStreamEvent(state, options, ended);
        restartWindow(state.window);
        // Starts the filter as if the first sample had lasted forever, so a constant offset in the
        // counts does not ring through the band-pass and look like an event.
        if (state.filtering) settleBandPass(state.filter, block.samples.front());
        state.started = true;
        state.ratio = 0;
    }
    const double microsPerSample = 1e6 / block.sampleRate;
    for (size_t i = 0; i < block.samples.size(); ++i) {
        const int64_t x = block.samples[i];
        // Computed from the block's start each time, so rounding does not add up: at 3 samples/s
        // the offsets are 0, 333333 and 666667.
        const int64_t t =
            block.startMicros + std::llround(static_cast<double>(i) * microsPerSample);
        uint64_t square = 0;
        int64_t amplitude = 0;
        if (state.filtering) {
            const double y = filterSample(state.filter, static_cast<double>(x));
            const int64_t q =
                std::clamp<int64_t>(std::llround(y * kGridSteps), -kGridLimit, kGridLimit);
            // The grid factor is in both sums and cancels in the ratio, while `amplitude` stays in
            // counts. An output of 0.5 becomes q = 2048.
            square = static_cast<uint64_t>(q * q);
            amplitude = std::llround(std::fabs(y));
        } else {
            square = static_cast<uint64_t>(x * x);
            amplitude = x < 0 ? -x : x;
        }
        // The long window keeps taking in samples during an event, so a lasting rise to a steady
        // level brings the ratio back towards 1.
        const double ratio = pushSquare(state.window, square);
        state.lastMicros = t;
        if (ratios) ratios->push_back(ratio);
        // No event can be open here, since each restart of the window ended it first.
        if (std::isnan(ratio)) continue;
        state.ratio = ratio;
        if (!state.inEvent) {
            // Both comparisons are strict: a ratio equal to ON starts nothing, and one equal to
            // OFF keeps the event going.
            if (ratio > options.onRatio) {
                state.inEvent = true;
                state.current = TriggerEvent{};
                state.current.stream = block.stream;
                state.current.startMicros = t;
                state.current.peakRatio = ratio;
                state.current.peakCounts = amplitude;
            }
        } else if (ratio < options.offRatio) {
            finishEvent(state, options, t, false, ended);
        } else {
            state.current.peakRatio = std::max(state.current.peakRatio, ratio);
            state.current.peakCounts = std::max(state.current.peakCounts, amplitude);
        }
    }
}

Trigger::Trigger() = default;

Trigger::~Trigger() {
    // Runs before the members are destroyed, so events still open can reach the file and the log.
    // Does nothing after an earlier stopTrigger.
    stopTrigger(*this, 0);
}

std::unique_ptr<Trigger> startTrigger(const TriggerOptions& options, TriggerLogFunction log,
                                      std::string& error) {
    auto t = std::make_unique<Trigger>();
    t->options = options;
    t->log = std::make_shared<TriggerLog>();
    t->log->callback = std::move(log);
    std::vector<std::string> argv;
    if (!options.onEvent.empty()) {
        // Split before the events file is opened, so a refused command line leaves no file behind.
        std::string message = splitCommand(options.onEvent, argv);
        if (!message.empty()) {
            error = "--on-event: " + message;
            t->stopped = true;
            return nullptr;
        }
    }
    // An events file that cannot be had does not keep the trigger from running: events are
    // logged and kept in memory, and the file is tried again at each event.
    const std::string csvError = openEventsFile(options.folder, t->csv);
    if (!csvError.empty())
        note(*t->log, "trigger: " + csvError + "; tried again at the next event");
    if (!argv.empty()) {
        std::shared_ptr<TriggerLog> shared = t->log;
        t->hook = startHookRunner(std::move(argv), options.hookSeconds,
                                  [shared](const std::string& line) { note(*shared, line); });
    }
    std::string band = options.band ? ", band " + shortText(options.lowHz) + " to " +
                                          shortText(options.highHz) + " Hz"
                                    : "";
    note(*t->log, "trigger: STA " + shortText(options.staSeconds) + " s, LTA " +
                      shortText(options.ltaSeconds) + " s, on above " + shortText(options.onRatio) +
                      ", off below " + shortText(options.offRatio) + ", at least " +
                      shortText(options.minSeconds) + " s" + band + "; events in " + t->csv.path);
    return t;
}

void feedTrigger(Trigger& trigger, const TimedBlock& block) {
    if (trigger.stopped || block.samples.empty()) return;
    const std::string key = streamText(block.stream);
    auto [it, added] = trigger.streams.try_emplace(key);
    StreamTrigger& state = it->second;
    // Taken before detectEvents, which may replace the state.
    const bool wasUsable = !added && state.usable;
    const bool newRate = added || state.sampleRate != block.sampleRate;
    std::vector<TriggerEvent> ended;
    detectEvents(state, trigger.options, block, ended);
    // Logs when a stream is new or stops being usable; a move from one unfitting rate to another
    // stays quiet.
    if (newRate && !state.usable && (added || wasUsable)) {
        note(*trigger.log, "trigger: stream " + key + " not watched: " +
                               checkTriggerRate(trigger.options, block.sampleRate));
    }
    if (state.usable) setLatestRatio(*trigger.recent, key, state.ratio);
    for (const TriggerEvent& e : ended) record(trigger, e);
}

void stopTrigger(Trigger& trigger, double graceSeconds) {
    if (trigger.stopped) return;
    // Set first, so a second call, such as the destructor's, records nothing twice.
    trigger.stopped = true;
    for (auto& [key, state] : trigger.streams) {
        std::vector<TriggerEvent> ended;
        endStreamEvent(state, trigger.options, ended);
        for (const TriggerEvent& e : ended) record(trigger, e);
    }
    // Last, because record above still queues commands on the hook.
    if (trigger.hook) stopHookRunner(*trigger.hook, graceSeconds);
}

}  // namespace orvex::station
