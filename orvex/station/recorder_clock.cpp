#include "station/recorder_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvex::station {

namespace {

constexpr double kSecond = 1e6;
constexpr double kWindowMicros = 120 * kSecond;         // the bursts the fit looks at
constexpr size_t kMaxPoints = 1024;                     // and at most this many of them
constexpr size_t kMaxWaiting = 1024;                    // points waiting for their block
constexpr double kNearMicros = 3000;                    // a burst this close confirms the line
constexpr int kFirstReadyPoints = 4;                    // confirming bursts before a first stream
constexpr double kFirstReadySpanMicros = 10 * kSecond;  // is timed, over this span
constexpr int kPriorReadyPoints = 2;                    // with the rate of the previous stream
constexpr double kPriorHoldMicros = 60 * kSecond;       // which holds until the fit spans this
constexpr int kEpochReadyPoints = 2;                    // after lost words
constexpr double kEpochMeasureMicros = 60 * kSecond;
constexpr double kSettleMicros = 60 * kSecond;
constexpr double kPriorSettleMicros = 20 * kSecond;
constexpr double kMaxHoldSeconds = 60;
constexpr int64_t kAnchorNoiseMicros = 1000;
constexpr int64_t kLargeStepMicros = 1'000'000;
constexpr double kSlewPpm = 500;
constexpr double kSlewMaxSamples = 0.15;  // slewed per range placed, at most
constexpr double kNudgeMaxSamples = 0.3;  // a range's start off the previous range's end
constexpr double kRateHoldPpm = 20;       // the rate written follows the fit beyond this
constexpr double kRateStepPpm = 50;       // in steps of at most this
constexpr double kRateBandPpm = 90;  // and within this of the segment's first rate while it can
constexpr double kRateEscapeMicros = 2000;  // unless the times fall behind the fit by this
constexpr double kReadyRatePpm = 40;        // the rate's uncertainty before a first stream is timed
constexpr double kQuestionableSlewMicros = 10'000;
constexpr size_t kLateRun = 6;                    // bursts in a row, all late by more than
constexpr double kLateMicros = 25'000;            // this (or two samples)
constexpr double kLateSpanMicros = 15 * kSecond;  // over this span: words lost unflagged
constexpr double kLateBaseSpanMicros = 10 * kSecond;
constexpr size_t kMaxSegments = 256;

struct XY {
    double x, y;
};

double cross(const XY& o, const XY& a, const XY& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The lower envelope of `pts`: the line below every point through the lowest point of each half
// of them, or with `fixed` the line of slope `fixedSlope` under every point touching the lowest.
// `refSlope` is taken out of the points first so that the sums work on small numbers (the
// points lie along it to within the recorder's ppm).
ClockLine fitEnvelope(std::vector<XY> pts, bool fixed, double fixedSlope, double refSlope) {
    ClockLine line;
    if (pts.empty()) return line;
    std::sort(pts.begin(), pts.end(),
              [](const XY& a, const XY& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const double xRef = pts.front().x;
    const double yRef = pts.front().y;
    for (XY& p : pts) {
        p.y = (p.y - yRef) - refSlope * (p.x - xRef);
        p.x -= xRef;
    }
    // One point per x: the lowest.
    pts.erase(
        std::unique(pts.begin(), pts.end(), [](const XY& a, const XY& b) { return a.x == b.x; }),
        pts.end());
    line.valid = true;
    double slope = fixedSlope - refSlope;
    line.ownSlope = !fixed && pts.size() >= 2;
    if (line.ownSlope) {
        std::vector<XY> hull;
        for (const XY& p : pts) {
            while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0)
                hull.pop_back();
            hull.push_back(p);
        }
        double mean = 0;
        for (const XY& p : pts) mean += p.x;
        mean /= static_cast<double>(pts.size());
        size_t i = 0;
        while (i + 2 < hull.size() && hull[i + 1].x < mean) ++i;
        slope = (hull[i + 1].y - hull[i].y) / (hull[i + 1].x - hull[i].x);
        // The hull's edge at the mean may join two neighbouring bursts, whose small lateness
        // then tilts it: the line through the lowest burst of each half of the window is as
        // low and rests on bursts half a window apart.
        const double mid = (pts.front().x + pts.back().x) / 2;
        for (int round = 0; round < 4; ++round) {
            const XY* left = nullptr;
            const XY* right = nullptr;
            for (const XY& p : pts) {
                const XY*& best = p.x < mid ? left : right;
                if (best == nullptr || p.y - slope * p.x < best->y - slope * best->x) best = &p;
            }
            if (left == nullptr || right == nullptr) break;
            double next = (right->y - left->y) / (right->x - left->x);
            if (next == slope) break;
            slope = next;
        }
    }
    double lowest = pts.front().y - slope * pts.front().x;
    for (const XY& p : pts) lowest = std::min(lowest, p.y - slope * p.x);
    line.slope = slope + refSlope;
    line.x0 = xRef;
    line.y0 = yRef + lowest;
    return line;
}

double nominalSlope(const RecorderClock& c) {
    return kSecond / c.nominalRate;
}

double priorSlope(const RecorderClock& c) {
    return kSecond / (c.nominalRate * (1 + c.priorPpm * 1e-6));
}

ClockEpoch& epochAt(RecorderClock& c, uint64_t number) {
    return c.epochs[number - c.firstEpoch];
}

const ClockEpoch& epochAt(const RecorderClock& c, uint64_t number) {
    return c.epochs[number - c.firstEpoch];
}

uint64_t epochOf(const RecorderClock& c, uint64_t word) {
    for (size_t i = c.epochs.size(); i-- > 0;)
        if (c.epochs[i].firstWord <= word) return c.firstEpoch + i;
    return c.firstEpoch;
}

uint64_t currentEpoch(const RecorderClock& c) {
    return c.firstEpoch + c.epochs.size() - 1;
}

double xOf(const RecorderClock& c, uint64_t word) {
    return static_cast<double>(word) + epochAt(c, epochOf(c, word)).offsetWords;
}

double span(const std::vector<XY>& pts) {
    if (pts.empty()) return 0;
    auto [lo, hi] = std::minmax_element(pts.begin(), pts.end(),
                                        [](const XY& a, const XY& b) { return a.y < b.y; });
    return hi->y - lo->y;
}

// The line of `pts` as the stream fits them: its own slope once it may, the previous stream's
// or the nominal one before.
ClockLine fitAsStream(const RecorderClock& c, const std::vector<XY>& pts) {
    bool fixed = pts.size() < 2 || (c.hasPrior && span(pts) < kPriorHoldMicros);
    return fitEnvelope(pts, fixed, c.hasPrior ? priorSlope(c) : nominalSlope(c), nominalSlope(c));
}

std::vector<XY> pointsWhere(const RecorderClock& c, bool (*keep)(uint64_t, uint64_t),
                            uint64_t epoch) {
    std::vector<XY> pts;
    for (const ClockPoint& p : c.points)
        if (keep(p.epoch, epoch))
            pts.push_back({static_cast<double>(p.word) + epochAt(c, p.epoch).offsetWords, p.mono});
    return pts;
}

bool before(uint64_t a, uint64_t b) {
    return a < b;
}

bool any(uint64_t, uint64_t) {
    return true;
}

void refit(RecorderClock& c) {
    std::vector<XY> pts = pointsWhere(c, any, 0);
    c.line = fitAsStream(c, pts);
    c.support = 0;
    c.supportSpan = 0;
    c.residual = 0;
    if (!c.line.valid) return;
    std::vector<double> late;
    double lo = 0, hi = 0;
    for (const XY& p : pts) {
        double r = p.y - c.line.at(p.x);
        late.push_back(r);
        if (r <= kNearMicros) {
            if (c.support == 0 || p.y < lo) lo = p.y;
            if (c.support == 0 || p.y > hi) hi = p.y;
            ++c.support;
        }
    }
    c.supportSpan = hi - lo;
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    c.residual = sorted[sorted.size() / 2];
    // The line rests on two bursts whose own lateness is unknown: how far the slope moves
    // without either of them says how well the rate is known.
    // Only a stream's start waits for it.
    c.rateUncertainty = 0;
    if (!c.segmentOpen && c.line.ownSlope && pts.size() >= 3) {
        for (size_t i = 0; i < pts.size(); ++i) {
            if (late[i] > 1) continue;
            std::vector<XY> without = pts;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            ClockLine other = fitAsStream(c, without);
            c.rateUncertainty =
                std::max(c.rateUncertainty, std::abs(other.slope / c.line.slope - 1));
        }
    }
}

double pointSpan(const RecorderClock& c) {
    if (c.points.empty()) return 0;
    double lo = c.points.front().mono, hi = lo;
    for (const ClockPoint& p : c.points) {
        lo = std::min(lo, p.mono);
        hi = std::max(hi, p.mono);
    }
    return hi - lo;
}

double newestMono(const RecorderClock& c) {
    return c.hasPending ? static_cast<double>(c.pending.monoMicros - c.monoBase) : 0;
}

// The offset of the newest epoch: the smallest lateness of its bursts against the line of the
// bursts before the loss, refined for a minute.
void measureEpoch(RecorderClock& c) {
    uint64_t number = currentEpoch(c);
    ClockEpoch& e = epochAt(c, number);
    if (!e.measuring) return;
    std::vector<XY> old = pointsWhere(c, before, number);
    if (old.size() < 2) {
        if (e.support == 0) {
            // Nothing to measure against: the stream starts afresh from here.
            std::erase_if(c.points, [&](const ClockPoint& p) { return p.epoch < number; });
            e.alone = true;
        }
        e.measuring = false;
        return;
    }
    ClockLine base = fitAsStream(c, old);
    double lowest = 0;
    bool first = true;
    std::vector<double> late;
    for (const ClockPoint& p : c.points) {
        if (p.epoch != number) continue;
        double r = p.mono - base.at(static_cast<double>(p.word) + e.baseOffsetWords);
        late.push_back(r);
        if (first || r < lowest) lowest = r;
        first = false;
    }
    if (late.empty()) return;
    e.offsetWords = e.baseOffsetWords + lowest / base.slope;
    e.support = static_cast<int>(std::count_if(
        late.begin(), late.end(), [&](double r) { return r - lowest <= kNearMicros; }));
    if (newestMono(c) - e.firstMono >= kEpochMeasureMicros) e.measuring = false;
}

void addBoundary(RecorderClock& c, uint64_t word, SegmentReason reason, int64_t stepMicros) {
    auto at = std::find_if(c.boundaries.begin(), c.boundaries.end(),
                           [&](const ClockBoundary& b) { return b.word >= word; });
    if (at != c.boundaries.end() && at->word == word) {
        if (stepMicros != 0) at->stepMicros = stepMicros;
        return;
    }
    c.boundaries.insert(at, ClockBoundary{word, reason, stepMicros});
}

void startLossEpoch(RecorderClock& c, uint64_t word) {
    ClockEpoch& last = c.epochs.back();
    if (last.firstWord == word && last.fromLoss) return;
    last.measuring = false;
    ClockEpoch e;
    e.firstWord = word;
    e.offsetWords = e.baseOffsetWords = last.offsetWords;
    e.measuring = true;
    e.fromLoss = true;
    c.epochs.push_back(e);
    addBoundary(c, std::max(word, c.placedEnd), SegmentReason::LostWords, 0);
}

// Bursts in a row that all came far later than the line of the bursts before them say so the
// same way a loss does: words went missing without the block saying so.
void detectLateRun(RecorderClock& c) {
    uint64_t number = currentEpoch(c);
    if (epochAt(c, number).measuring || c.points.size() < kLateRun + 3) return;
    // The bursts of the last 15 s, six at least.
    size_t from = c.points.size() - kLateRun;
    while (from > 0 && c.points.back().mono - c.points[from].mono < kLateSpanMicros) --from;
    if (c.points.back().mono - c.points[from].mono < kLateSpanMicros) return;
    for (size_t i = from; i < c.points.size(); ++i)
        if (c.points[i].epoch != number) return;
    std::vector<XY> others;
    for (size_t i = 0; i < from; ++i)
        others.push_back({xOf(c, c.points[i].word), c.points[i].mono});
    if (others.size() < 3 || span(others) < kLateBaseSpanMicros) return;
    ClockLine base = fitAsStream(c, others);
    double threshold = std::max(kLateMicros, 2 * base.slope);
    std::vector<double> late;
    for (size_t i = from; i < c.points.size(); ++i) {
        late.push_back(c.points[i].mono - base.at(xOf(c, c.points[i].word)));
        if (late.back() <= threshold) return;
    }
    // Lost words make every later burst late by the same time; a busy host by any.
    double lowest = *std::min_element(late.begin(), late.end());
    auto agreeing = std::count_if(late.begin(), late.end(),
                                  [&](double r) { return r - lowest <= kNearMicros; });
    if (2 * static_cast<size_t>(agreeing) < late.size()) return;
    uint64_t word = c.points[from].word;
    startLossEpoch(c, word);
    ClockEpoch& e = c.epochs.back();
    for (size_t i = from; i < c.points.size(); ++i) c.points[i].epoch = currentEpoch(c);
    e.hasPoint = true;
    e.firstMono = c.points[from].mono;
    measureEpoch(c);
}

void commitPoint(RecorderClock& c, ClockPoint p) {
    p.epoch = epochOf(c, p.word);
    c.points.push_back(p);
    while (c.points.size() > kMaxPoints ||
           (!c.points.empty() && c.points.front().mono < p.mono - kWindowMicros))
        c.points.pop_front();
    ClockEpoch& e = epochAt(c, p.epoch);
    if (!e.hasPoint) {
        e.hasPoint = true;
        e.firstMono = p.mono;
    }
    if (p.epoch == currentEpoch(c)) measureEpoch(c);
    refit(c);
    detectLateRun(c);
    refit(c);
    // Epochs without points that no later word can belong to are done with.
    uint64_t oldest = c.points.empty() ? currentEpoch(c) : c.points.front().epoch;
    while (c.epochs.size() > 1 && c.firstEpoch < oldest && c.epochs[1].firstWord <= c.placedEnd) {
        c.epochs.pop_front();
        ++c.firstEpoch;
    }
}

// Settled for the words of epoch `epoch`.
bool fitSettled(const RecorderClock& c, uint64_t epoch) {
    if (!c.line.valid || c.points.size() < 2) return false;
    if (!c.line.ownSlope && !c.hasPrior) return false;
    if (pointSpan(c) < (c.line.ownSlope ? kSettleMicros : kPriorSettleMicros)) return false;
    const ClockEpoch& e = epochAt(c, epoch);
    return !(e.fromLoss && !e.alone && e.support < kEpochReadyPoints);
}

bool settled(const RecorderClock& c, uint64_t epoch) {
    if (!fitSettled(c, epoch)) return false;
    // Words far beyond the newest burst are timed from a line no burst has confirmed lately.
    if (static_cast<double>(c.fedEnd - c.points.back().word) >
        kSettleMicros / kSecond * c.nominalRate)
        return false;
    if (c.hadLargeStep && newestMono(c) - c.largeStepMono < kSettleMicros) return false;
    return std::abs(c.slewMicros) <= kQuestionableSlewMicros;
}

void observeAnchor(RecorderClock& c, const ClockArrival& a) {
    int64_t seen = a.utcMicros - a.monoMicros;
    if (!c.anchored) {
        c.anchored = true;
        c.anchorMicros = seen;
        return;
    }
    if (std::llabs(seen - c.anchorMicros) <= kAnchorNoiseMicros) {
        c.hasCandidate = false;
        return;
    }
    // A new offset counts once two arrivals in a row agree on it.
    if (!c.hasCandidate || std::llabs(seen - c.candidateMicros) > kAnchorNoiseMicros) {
        c.hasCandidate = true;
        c.candidateMicros = seen;
        return;
    }
    c.hasCandidate = false;
    int64_t step = seen - c.anchorMicros;
    c.lastStepMicros = step;
    if (std::llabs(step) >= kLargeStepMicros || !c.segmentOpen) {
        if (std::llabs(step) >= kLargeStepMicros) {
            c.hadLargeStep = true;
            c.largeStepMono = static_cast<double>(a.monoMicros - c.monoBase);
            if (c.segmentOpen) addBoundary(c, c.placedEnd, SegmentReason::HostClockStep, step);
        }
        c.slewMicros = 0;
    } else {
        c.slewMicros += static_cast<double>(c.anchorMicros - seen);
    }
    c.anchorMicros = seen;
}

void takeArrival(RecorderClock& c, const ClockArrival& a) {
    // A burst of this stream begins at or after its first word, after the bursts before it, and
    // at most a block's worth of words after the words fed (those of the block being received).
    const double ahead = std::max(static_cast<double>(c.largestBlock), c.nominalRate);
    if (a.firstWord < c.streamFirst ||
        static_cast<double>(a.firstWord) > static_cast<double>(c.fedEnd) + ahead)
        return;
    if (c.hasPending && a.firstWord <= c.pending.firstWord) return;
    if (c.hasMonoBase && a.monoMicros < c.lastArrivalMono) return;
    if (!c.hasMonoBase) {
        c.hasMonoBase = true;
        c.monoBase = a.monoMicros;
    }
    c.lastArrivalMono = a.monoMicros;
    observeAnchor(c, a);
    if (c.hasPending) {
        c.waiting.push_back(
            {a.firstWord, static_cast<double>(c.pending.monoMicros - c.monoBase), 0});
        if (c.waiting.size() > kMaxWaiting) c.waiting.pop_front();
    }
    c.pending = a;
    c.hasPending = true;
}

void startStream(RecorderClock& c, const ClockBlock& block, SegmentReason reason) {
    if (fitSettled(c, currentEpoch(c)) && !c.epochs.back().measuring) {
        // The same crystal: the next stream starts from this rate.
        c.hasPrior = true;
        c.priorPpm = (kSecond / c.line.slope / c.nominalRate - 1) * 1e6;
    }
    c.points.clear();
    c.waiting.clear();
    c.hasPending = false;
    c.firstEpoch += c.epochs.size();
    c.epochs.clear();
    ClockEpoch e;
    e.firstWord = block.firstWord;
    c.epochs.push_back(e);
    c.line = ClockLine{};
    c.support = 0;
    c.supportSpan = 0;
    c.residual = 0;
    c.streaming = true;
    c.channel = block.channel;
    c.nominalRate = block.nominalRate;
    c.fedEnd = c.placedEnd = c.streamFirst = block.firstWord;
    c.largestBlock = 0;
    c.segmentOpen = false;
    c.boundaries.clear();
    c.boundaries.push_back({block.firstWord, reason, 0});
}

// The stream's line is trusted enough to start timing a stream.
bool streamReady(const RecorderClock& c) {
    if (!c.line.valid) return false;
    if (c.hasPrior) return c.support >= kPriorReadyPoints;
    return c.support >= kFirstReadyPoints && c.supportSpan >= kFirstReadySpanMicros &&
           c.rateUncertainty <= kReadyRatePpm * 1e-6;
}

bool readyAt(const RecorderClock& c, uint64_t word) {
    const ClockEpoch& e = epochAt(c, epochOf(c, word));
    if (e.fromLoss && !e.alone) return c.line.valid && e.support >= kEpochReadyPoints;
    return streamReady(c);
}

double fitMicros(const RecorderClock& c, const ClockLine& line, uint64_t word) {
    return static_cast<double>(c.monoBase + c.anchorMicros) + c.slewMicros + line.at(xOf(c, word));
}

}  // namespace

const char* segmentReasonText(SegmentReason reason) {
    switch (reason) {
        case SegmentReason::First:
            return "first";
        case SegmentReason::Restart:
            return "restart";
        case SegmentReason::ChannelChange:
            return "channel change";
        case SegmentReason::RateChange:
            return "rate change";
        case SegmentReason::LostWords:
            return "words lost";
        case SegmentReason::HostClockStep:
            return "host clock step";
    }
    return "?";
}

void feedBlock(RecorderClock& c, const ClockBlock& block, std::span<const ClockArrival> arrivals) {
    if (!(block.nominalRate > 0)) return;
    bool fresh = !c.streaming || block.restart || block.channel != c.channel ||
                 block.nominalRate != c.nominalRate || block.firstWord < c.fedEnd;
    if (fresh) {
        SegmentReason reason = c.channel == 0                       ? SegmentReason::First
                               : block.channel != c.channel         ? SegmentReason::ChannelChange
                               : block.nominalRate != c.nominalRate ? SegmentReason::RateChange
                                                                    : SegmentReason::Restart;
        startStream(c, block, reason);
    } else {
        if (block.firstWord > c.fedEnd) {
            // The index jumps over words lost with their bursts: the newest burst's successor
            // is not the burst that follows it, so it gives no point.
            c.hasPending = false;
            startLossEpoch(c, block.firstWord);
        }
        if (block.wordLost) {
            bool inside = block.lostBefore > block.firstWord &&
                          block.lostBefore < block.firstWord + block.count;
            startLossEpoch(c, inside ? block.lostBefore : block.firstWord);
        }
    }
    c.fedEnd = std::max(c.fedEnd, block.firstWord + block.count);
    c.largestBlock = std::max(c.largestBlock, block.count);
    for (const ClockArrival& a : arrivals) takeArrival(c, a);
    while (!c.waiting.empty() && c.waiting.front().word < c.fedEnd) {
        ClockPoint p = c.waiting.front();
        c.waiting.pop_front();
        commitPoint(c, p);
    }
}

PlacedWords placeWords(RecorderClock& c, uint64_t first, uint64_t end, bool force) {
    PlacedWords placed;
    end = std::min(end, c.fedEnd);
    // Words never fed between the last placement and a loss's boundary were lost: skipped.
    if (c.streaming && first > c.placedEnd && first <= c.fedEnd && !c.boundaries.empty() &&
        c.boundaries.front().word == first &&
        c.boundaries.front().reason == SegmentReason::LostWords)
        c.placedEnd = first;
    if (!c.streaming || first != c.placedEnd || end <= first) return placed;
    bool starts = !c.segmentOpen || (!c.boundaries.empty() && c.boundaries.front().word == first);
    ClockBoundary boundary{first, SegmentReason::First, 0};
    if (!c.boundaries.empty() && c.boundaries.front().word == first) {
        boundary = c.boundaries.front();
    }
    for (const ClockBoundary& b : c.boundaries)
        if (b.word > first) {
            end = std::min(end, b.word);
            break;
        }
    bool held = static_cast<double>(c.fedEnd - first) >= kMaxHoldSeconds * c.nominalRate;
    if (starts && !readyAt(c, first) && !force && !held) return placed;

    ClockLine line = c.line;
    if (!line.valid) {
        // Only when forced: the newest burst's first byte came after every word fed so far.
        if (!c.hasPending || c.pending.firstWord >= c.fedEnd) return placed;
        line.valid = true;
        line.x0 = xOf(c, c.fedEnd);
        line.y0 = static_cast<double>(c.pending.monoMicros - c.monoBase);
        line.slope = c.hasPrior ? priorSlope(c) : nominalSlope(c);
    }
    double fitRate = kSecond / line.slope;
    double start = 0;
    if (starts) {
        if (!c.boundaries.empty() && c.boundaries.front().word == first) c.boundaries.pop_front();
        start = fitMicros(c, line, first);
        SegmentStart segment;
        segment.reason = boundary.reason;
        segment.channel = c.channel;
        segment.firstWord = first;
        segment.stepMicros = boundary.stepMicros;
        auto previous = c.channelEnd.find(c.channel);
        if (previous != c.channelEnd.end()) {
            if (boundary.reason == SegmentReason::LostWords) {
                segment.gapMicros = std::llround(start - previous->second);
                segment.lostWords = (start - previous->second) * fitRate / kSecond;
            }
            if (start < previous->second) {
                // Never back over what the channel has already placed: the rest is slewed out.
                c.slewMicros += previous->second - start;
                start = previous->second;
            }
        }
        c.writtenRate = c.segmentRate = fitRate;
        c.segmentOpen = true;
        placed.newSegment = true;
        placed.reason = boundary.reason;
        segment.startMicros = std::llround(start);
        c.segments.push_back(segment);
        if (c.segments.size() > kMaxSegments) c.segments.erase(c.segments.begin());
    } else {
        double period = kSecond / c.writtenRate;
        double duration = static_cast<double>(end - first) * period;
        if (c.slewMicros != 0) {
            double step = std::min(
                {std::abs(c.slewMicros), kSlewPpm * 1e-6 * duration, kSlewMaxSamples * period});
            c.slewMicros -= std::copysign(step, c.slewMicros);
        }
        double expected = static_cast<double>(c.lastStartMicros) +
                          static_cast<double>(first - c.lastStartWord) * period;
        double behind = fitMicros(c, line, first) - expected;
        double nudge = std::clamp(behind, -kNudgeMaxSamples * period, kNudgeMaxSamples * period);
        start = expected + nudge;
        // Readers take the rate of a trace's first record for all of it: the rate stays near
        // it as long as the nudges keep the times.
        double target = fitRate;
        if (std::abs(behind - nudge) <= kRateEscapeMicros)
            target = std::clamp(target, c.segmentRate * (1 - kRateBandPpm * 1e-6),
                                c.segmentRate * (1 + kRateBandPpm * 1e-6));
        double off = target / c.writtenRate - 1;
        if (std::abs(off) > kRateHoldPpm * 1e-6)
            c.writtenRate *= 1 + std::clamp(off, -kRateStepPpm * 1e-6, kRateStepPpm * 1e-6);
    }
    c.lastStartMicros = std::llround(start);
    c.lastStartWord = first;
    c.placedEnd = end;
    c.channelEnd[c.channel] = static_cast<double>(c.lastStartMicros) +
                              static_cast<double>(end - first) * kSecond / c.writtenRate;
    placed.placed = true;
    placed.endWord = end;
    placed.startMicros = c.lastStartMicros;
    placed.sampleRate = c.writtenRate;
    placed.questionable = !settled(c, epochOf(c, first));
    return placed;
}

bool sampleTime(const RecorderClock& c, uint64_t word, int64_t& utcMicros) {
    if (!c.streaming || !c.line.valid) return false;
    utcMicros = std::llround(fitMicros(c, c.line, word));
    return true;
}

ClockState clockState(const RecorderClock& c) {
    ClockState s;
    s.ready = c.line.valid;
    s.settled = c.streaming && settled(c, currentEpoch(c));
    s.points = static_cast<int>(c.points.size());
    s.spanSeconds = pointSpan(c) / kSecond;
    s.residualMicros = std::llround(c.residual);
    if (c.line.valid) {
        s.measuredRate = kSecond / c.line.slope;
        s.ppm = (s.measuredRate / c.nominalRate - 1) * 1e6;
        s.rateFromPrevious = !c.line.ownSlope && c.hasPrior;
    }
    s.anchorMicros = c.anchorMicros;
    s.slewMicros = std::llround(c.slewMicros);
    s.lastStepMicros = c.lastStepMicros;
    return s;
}

std::vector<SegmentStart> takeSegments(RecorderClock& c) {
    std::vector<SegmentStart> taken;
    taken.swap(c.segments);
    return taken;
}

}  // namespace orvex::station
