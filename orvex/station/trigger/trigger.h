// The station's event trigger: the classic STA/LTA ratio on each stream, optionally after a
// band-pass, with events written to events.csv, logged, kept for the HTTP server and handed to
// an alarm command.
//
// The characteristic function at sample n is the mean of the squared samples over the short
// window (STA seconds) divided by the mean over the long window (LTA seconds), both windows
// ending at sample n. Both are running sums, updated by adding the newest square and taking
// away the one that leaves the window. The squares are integers and the sums are kept in
// 128 bits, so they are exact and cannot drift however long the station runs: without a band
// the squares are those of the counts; with a band the filtered samples are first put on a
// fixed-point grid of 1/4096 count (clamped to +-2^31 grid steps, half a million counts) and
// the squares are those of the grid values.
//
// An event starts at the first sample whose ratio rises above ON and ends at the first sample
// whose ratio falls below OFF; events shorter than MIN seconds are dropped. The ratio is not
// looked at before the long window has been filled with samples of the current segment: at
// the start, after a gap or new segment (TimedBlock::newSegment) and after a change of sample
// rate. An event still on when its segment ends is ended at the segment's last sample. A
// window holding nothing but zeros has the ratio 0.
//
// Threads: feedTrigger runs on the station's thread and never waits for the alarm command,
// which runs on the hook runner's own thread (trigger/alarm_command.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/common/timed_block.h"
#include "station/trigger/alarm_command.h"
#include "station/trigger/events_file.h"
#include "station/trigger/trigger_event.h"
#include "station/trigger/trigger_filter.h"

namespace orvex::station {

__extension__ typedef unsigned __int128 SquareSum;

struct TriggerOptions {
    bool enabled = false;  // --trigger was given
    double staSeconds = 1;
    double ltaSeconds = 30;
    double onRatio = 3.5;
    double offRatio = 1.5;
    double minSeconds = 0;
    bool band = false;  // --trigger-band was given
    double lowHz = 0;
    double highHz = 0;
    std::string onEvent;      // --on-event command line, empty for none
    double hookSeconds = 30;  // the command is killed after this long
    std::string folder;       // where events.csv is kept; empty for the working directory
};

// "STA,LTA,ON,OFF[,MIN]" of --trigger (seconds, ratios, seconds). Returns "" when taken, else
// the message to refuse it with; `options` is changed only when taken.
std::string parseTriggerOption(std::string_view text, TriggerOptions& options);
// "LOW,HIGH" of --trigger-band in Hz.
std::string parseTriggerBand(std::string_view text, TriggerOptions& options);
// Checks the options against the stream's sample rate (windows of whole samples, a long window
// of at most 2^22 samples, the band below half the rate). Returns "" when they fit, else the
// message.
std::string checkTriggerRate(const TriggerOptions& options, double sampleRate);

// The running sums of one stream.
struct StaLtaWindow {
    int64_t staLength = 1;  // samples
    int64_t ltaLength = 2;
    std::vector<uint64_t> squares;  // the last ltaLength squares, a ring
    size_t next = 0;                // where the next square goes
    int64_t filled = 0;             // squares taken since the last restart, up to ltaLength
    SquareSum staSum = 0;
    SquareSum ltaSum = 0;
};

// The trigger's state for one stream.
struct StreamTrigger {
    StreamId stream;
    double sampleRate = 0;
    bool usable = true;  // false when the options do not fit the rate (logged once)
    bool filtering = false;
    BandPass filter;
    StaLtaWindow window;
    bool started = false;    // a sample of the current segment has been seen
    int64_t lastMicros = 0;  // time of the last sample seen
    double ratio = 0;        // the latest ratio (0 while the long window fills)
    bool inEvent = false;
    TriggerEvent current;       // the event in progress
    uint64_t droppedShort = 0;  // events dropped for being shorter than MIN
};

// The state for a stream at `sampleRate`, its windows empty.
StreamTrigger makeStreamTrigger(const TriggerOptions& options, const StreamId& stream,
                                double sampleRate);

// Runs the samples of one block of the stream through the trigger and appends the events that
// ended in it (those long enough). A block with newSegment set, or with another sample rate,
// restarts the windows first. When `ratios` is given, it gets one value per sample: the ratio,
// or NaN while the long window fills.
void detectEvents(StreamTrigger& state, const TriggerOptions& options, const TimedBlock& block,
                  std::vector<TriggerEvent>& ended, std::vector<double>* ratios = nullptr);

// Ends the stream's event in progress, if any, at its last sample (the end of a run): appends
// it when it is long enough.
void endStreamEvent(StreamTrigger& state, const TriggerOptions& options,
                    std::vector<TriggerEvent>& ended);

// Text lines of the trigger and the hook: called on the station's thread or the hook
// runner's, never two at once.
using TriggerLogFunction = std::function<void(const std::string&)>;

struct TriggerLog;

struct Trigger {
    TriggerOptions options;
    std::map<std::string, StreamTrigger> streams;  // by streamText
    EventsFile csv;
    std::shared_ptr<RecentEvents> recent = std::make_shared<RecentEvents>();
    std::shared_ptr<TriggerLog> log;
    std::unique_ptr<HookRunner> hook;  // when --on-event was given
    bool stopped = false;

    Trigger();
    ~Trigger();  // ends as stopTrigger does
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;
};

// Opens (or creates) events.csv in the options' folder (made if missing) and starts the hook
// runner. Every line the trigger logs also goes to standard error, prefixed "orvex: ". An
// events.csv that cannot be opened is logged and tried again at each event. Returns null with
// `error` set when --on-event cannot be split.
std::unique_ptr<Trigger> startTrigger(const TriggerOptions& options, TriggerLogFunction log,
                                      std::string& error);

// Runs one block through the trigger. Each event that ends is appended to events.csv (and
// flushed to disk), logged, remembered in `recent` and handed to the hook runner.
void feedTrigger(Trigger& trigger, const TimedBlock& block);

// Ends the events in progress (recorded as above) and stops the hook runner: commands not yet
// started are skipped, a running one gets at most `graceSeconds` more before it is killed.
// Called once nothing feeds the trigger any more (after the station has stopped).
void stopTrigger(Trigger& trigger, double graceSeconds = 5);

}  // namespace orvex::station
