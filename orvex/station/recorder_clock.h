// The recorder's own clock, fitted to the moments its bursts reach the host: a UTC time for
// every word of the live stream and the sample rate its records carry. Pure code: no I/O and
// no clock reads; every time comes in as an argument.
//
// What it assumes of the recorder. Its clock runs (1 + ppm / 10^6) times as fast as true time,
// ppm anywhere within +-10,000 and wandering slowly (temperature). Word k of a stream is
// sampled at recorder time k / rate (the nominal rate of the settings), counted from the
// channel digit that started the stream. Every B seconds of recorder time (B constant over a
// stream, not known here) a burst goes out holding every word sampled since the previous one;
// its first byte leaves at the burst boundary, that is when the word that will start the next
// burst is sampled. The line adds a small fixed delay (a millisecond or two), which stays in the
// times (a known delay is the caller's correction to apply).
//
// What it assumes of the host. Each burst whose first byte arrived comes as a ClockArrival: the
// stream index of its first word and the host's UTC and monotonic clocks read together when the
// chunk holding that byte was taken from the device. So an arrival is never early; it is late
// by whatever the host was doing (scheduling, a busy emulated PC: milliseconds, at times half a
// second). The monotonic clock runs at true time; UTC differs from it by an offset that changes
// only when the host steps its clock. Arrivals come with the blocks of their own stream, in
// order; one that is older than the last, or begins before the stream or more than a block
// beyond the words fed, is ignored.
//
// The fit. A burst gives a point once the next burst has begun and the block holding that
// burst's first word has been fed: x = the index of that word (the word sampled at the
// boundary), y = the monotonic time the earlier burst's first byte was taken. The points of the
// last two minutes are fitted by their lower envelope: a line below every point, resting on the
// lowest point of each half of the window (found from the lower convex hull's edge at the
// points' mean x, then refined, so that the line rests on bursts half a window apart). Late
// points lie above the line and never move it; only bursts that came promptly carry it, so
// delays of any size cost nothing as long as some bursts of each half came on time. The slope is
// the recorder's rate as the host's clock sees it, so any ppm and a slow wander are followed; over
// two minutes a wander bends the line by well under a millisecond. A first stream is timed once the
// line is confirmed: at least four bursts within 3 ms of it over at least 10 s, and the rate known
// to 40 ppm (the slope moves less than that when either burst the line rests on is left out). A
// stream after a restart, a channel change or a change of rate starts from the rate of the last
// settled fit (the same crystal) until it has a minute of its own bursts, and is timed after two
// bursts. Words that cannot be timed yet are held by the caller (see the use below); once a minute
// of words is held they are timed with what there is.
//
// Lost words. Words lost before a block (the block's wordLost, or an index that jumps) end the
// segment. The recorder's clock goes on, so the points before the loss keep the rate: the words
// after it are counted with an offset, measured as the smallest lateness of the bursts after the
// loss against the line of those before it (refined for a minute, then fixed), and are timed
// after two such bursts. The gap reported is the time from the previous segment's end to the
// new one's start on the fitted timeline. When the bursts of the last 15 s (six at least) are
// all more than 25 ms (or two samples) later than the line of the bursts before them, words were
// lost without a flag: measured the same way, and a new segment starts at the next word placed
// (words placed before that was clear keep their times).
//
// The host's UTC. The timeline runs on the monotonic clock; UTC is the monotonic time plus the
// offset of the arrivals (UTC minus monotonic), taken when two arrivals in a row agree on a new
// offset to within 1 ms. A change under 1 s is slewed out: the timeline keeps its time and moves
// toward the new offset by at most 500 ppm of each range placed and 0.15 of a sample per range.
// A change of 1 s or more starts a new segment at once on the new offset and is reported with
// its size. Before a stream has placed anything either change is taken at once.
//
// Records. Each call to placeWords gives the time of the range's first word and the rate for
// its samples: word first + n lies at start + n / rate. Within a segment a range starts within
// 0.3 of a sample of where the previous range ends at its rate (the fit's changes, the slew
// included, are taken up by such nudges), and its rate differs from the previous one by at most
// 50 ppm. The rate written is the fitted one, held until the fit moves more than 20 ppm away
// from it, and kept within 90 ppm of the segment's first rate as long as the nudges keep up
// with the fit. So the continuity rule of libmseed and ObsPy (start within half a sample of the
// previous record's end at its rate, rate within 100 ppm of the trace's first record) holds
// over a segment: readers see one trace. A new segment starts only at a restart, a channel
// change, a change of rate, lost words or a host step of 1 s or more, and never before the end
// of the same channel's previous segment (a start that would be is moved there and the
// difference slewed out like a host step).
//
// What it gives (checked against the recorder model with 1 and 4 s bursts, blocks of 1 and 5 s,
// +-10,000 ppm, wander, host delays with 0.5 s outliers): every sample within 10 ms of its true
// time plus the line's delay once a minute of bursts has been seen, within 50 ms before; the
// first words of a stream are held for 10-25 s (up to a minute when the host delays most
// bursts by milliseconds). settled (ClockState) is false for the first
// minute of a stream's bursts (20 s with the rate of a previous stream), for a minute after a
// host step of 1 s or more, while more than 10 ms is still to slew and once the words run more
// than a minute past the newest burst (arrivals stopped): words placed then are "time tag
// questionable" (PlacedWords::questionable).
//
// Use. For each block of the live sink: feedBlock with its arrivals, then place the words held,
// in order: placeWords(clock, first, end) returns placed = false while the words cannot be
// timed yet (keep them and try after the next block), otherwise the time and rate of
// [first, endWord); endWord falls short of end where a segment starts inside the range (place
// the rest with another call). Before a block that starts a new stream (restart, another
// channel or rate) place what is still held with force = true. takeSegments gives the segment
// starts since the last call, with their reasons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace orvex::station {

struct ClockArrival {
    uint64_t firstWord = 0;  // stream index of the burst's first word
    int64_t utcMicros = 0;   // host UTC clock when the chunk holding its first byte was taken
    int64_t monoMicros = 0;  // host monotonic clock at the same moment
};

struct ClockBlock {
    uint64_t firstWord = 0;  // stream index of the block's first word
    size_t count = 0;
    int channel = 1;
    double nominalRate = 0;  // samples per second of the settings
    bool restart = false;    // a new stream: its indices start afresh
    // Words were lost before word lostBefore of this block (the block's first word when
    // lostBefore lies outside it).
    bool wordLost = false;
    uint64_t lostBefore = 0;
};

enum class SegmentReason { First, Restart, ChannelChange, RateChange, LostWords, HostClockStep };

const char* segmentReasonText(SegmentReason reason);

struct SegmentStart {
    SegmentReason reason = SegmentReason::First;
    int channel = 1;
    uint64_t firstWord = 0;
    int64_t startMicros = 0;  // UTC of the segment's first word
    // LostWords: the segment's start less the previous segment's end (measured, before a start
    // that would overlap is moved), and the words that makes at the measured rate.
    int64_t gapMicros = 0;
    double lostWords = 0;
    // A host step of 1 s or more that came with or made this segment (0 when none).
    int64_t stepMicros = 0;
};

struct PlacedWords {
    bool placed = false;      // false: nothing placed, the words cannot be timed yet
    uint64_t endWord = 0;     // words [first, endWord) were placed
    int64_t startMicros = 0;  // UTC of the first word
    double sampleRate = 0;    // word first + n lies at startMicros + n / sampleRate seconds
    bool newSegment = false;
    SegmentReason reason = SegmentReason::First;  // with newSegment
    bool questionable = false;                    // the fit has not settled (see settled above)
};

struct ClockState {
    bool ready = false;  // a fitted line exists
    bool settled = false;
    int points = 0;  // bursts in the fit's window
    double spanSeconds = 0;
    int64_t residualMicros = 0;     // median lateness of those bursts above the line
    double measuredRate = 0;        // words per second, from the fit (0 before there is one)
    double ppm = 0;                 // measuredRate against the nominal rate
    bool rateFromPrevious = false;  // the rate is the last settled fit's, not yet measured
    int64_t anchorMicros = 0;       // host UTC minus monotonic the timeline follows
    int64_t slewMicros = 0;         // still to slew out: the timeline runs this much off the anchor
    int64_t lastStepMicros = 0;     // the last change of the host's offset seen (0 none)
};

// A point of the fit: the word sampled when burst y's first byte left, y on the monotonic clock
// relative to RecorderClock::monoBase.
struct ClockPoint {
    uint64_t word = 0;
    double mono = 0;
    uint64_t epoch = 0;
};

// Words from firstWord on count the recorder's words with offsetWords added (words lost before).
struct ClockEpoch {
    uint64_t firstWord = 0;
    double offsetWords = 0;
    double baseOffsetWords = 0;  // the offset before the loss
    bool fromLoss = false;       // begins where words were lost
    bool alone = false;          // no points before the loss to measure it against
    bool measuring = false;      // offset still measured against the points before the loss
    double firstMono = 0;        // y of the epoch's first point (measuring for a minute from it)
    bool hasPoint = false;
    int support = 0;  // points of the epoch within 3 ms of the smallest lateness
};

struct ClockLine {
    bool valid = false;
    double x0 = 0, y0 = 0;  // y = y0 + slope * (x - x0): words to monotonic microseconds
    double slope = 0;       // microseconds per word
    bool ownSlope = false;  // measured from the points, not taken from before
    double at(double x) const { return y0 + slope * (x - x0); }
};

struct ClockBoundary {
    uint64_t word = 0;
    SegmentReason reason = SegmentReason::First;
    int64_t stepMicros = 0;
};

// One live stream of the recorder, followed across restarts and channel changes. Plain state:
// use the functions below.
struct RecorderClock {
    // The stream.
    bool streaming = false;
    int channel = 0;
    double nominalRate = 0;
    uint64_t streamFirst = 0;  // the stream's first word
    uint64_t fedEnd = 0;       // words fed so far end here
    size_t largestBlock = 0;
    uint64_t placedEnd = 0;  // words placed so far end here

    // Arrivals and the fit.
    bool hasMonoBase = false;
    int64_t monoBase = 0;
    int64_t lastArrivalMono = 0;  // the newest arrival taken, of any stream
    bool hasPending = false;      // the newest burst, waiting for the next one to give its point
    ClockArrival pending;
    std::deque<ClockPoint> waiting;  // points whose word has not been fed yet
    std::deque<ClockPoint> points;
    std::deque<ClockEpoch> epochs;
    uint64_t firstEpoch = 0;  // epoch number of epochs.front()
    ClockLine line;
    int support = 0;  // points within 3 ms of the line
    double supportSpan = 0;
    double residual = 0;
    double rateUncertainty = 0;  // relative, of the line's own slope
    bool hasPrior = false;
    double priorPpm = 0;

    // The host's UTC.
    bool anchored = false;
    int64_t anchorMicros = 0;
    double slewMicros = 0;
    bool hasCandidate = false;
    int64_t candidateMicros = 0;
    int64_t lastStepMicros = 0;
    bool hadLargeStep = false;
    double largeStepMono = 0;

    // What was placed.
    bool segmentOpen = false;
    int64_t lastStartMicros = 0;
    uint64_t lastStartWord = 0;
    double writtenRate = 0;
    double segmentRate = 0;            // the rate of the segment's first range
    std::map<int, double> channelEnd;  // UTC where each channel's last segment ended
    std::deque<ClockBoundary> boundaries;
    std::vector<SegmentStart> segments;
};

// Takes a block of the live stream and the bursts that arrived with it (in order).
void feedBlock(RecorderClock& clock, const ClockBlock& block,
               std::span<const ClockArrival> arrivals);

// Places words [first, end) of the stream: first must be where the last placement ended (the
// first word fed for a new stream), or the word after lost words that were never fed (an index
// that jumped), and end at most the end of the words fed.
PlacedWords placeWords(RecorderClock& clock, uint64_t first, uint64_t end, bool force = false);

// The fitted UTC time of word `word` of the stream (false before there is a fit), the slew in
// progress included: what the placements follow.
bool sampleTime(const RecorderClock& clock, uint64_t word, int64_t& utcMicros);

ClockState clockState(const RecorderClock& clock);

// The segment starts placed since the last call (at most the last 256).
std::vector<SegmentStart> takeSegments(RecorderClock& clock);

}  // namespace orvex::station
