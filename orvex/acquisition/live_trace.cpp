#include "live_trace.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "live_trace_screen.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/line_editor.h"
#include "platform/rounding.h"
#include "platform/serial_port.h"
#include "platform/text_screen.h"
#include "recorder_link.h"
#include "recorder_port.h"
#include "sample_block.h"
#include "window/numeric_mask.h"

namespace orvex {
namespace {

using pc::kEnter;
using pc::kEsc;
using pc::kScanF1;
using pc::kScanF2;
using pc::kScanF3;
using pc::kScanF4;
using pc::kScanF5;
using pc::kScanF6;
// Upper limit for the window, the ring and the block's byte count; larger sizes are refused before
// a trace starts.
constexpr long kWordLimit = 32767;
constexpr int kOffsetEntryLength = 24;  // the prompt and the entry fill the 65 blanked cells
const std::string kPromptBlank(65, ' ');

// "DATA.TMP": every word received while recording is on, written through at each update so
// that a crash or a pulled cable loses at most the block being received.
bool createCaptureFile(pc::WrittenThroughFile& file, std::string& error) {
    // Closing comes first, so that no handle of ours is still open on the name about to be
    // deleted.
    pc::closeWrittenThroughFile(file);
    if (pc::fileExists(kCaptureFileName) && !pc::deleteFile(kCaptureFileName, error)) {
        error = "cannot replace " + error;  // the reason names the file
        return false;
    }
    std::string reason;
    if (!pc::createWrittenThroughFile(file, kCaptureFileName, reason)) {
        error = std::string("cannot create ") + kCaptureFileName + ": " + reason;
        return false;
    }
    return true;
}

// Appends the words of one update in a single call. On failure the error names the file, and the
// caller ends the trace with it.
bool appendCapture(pc::WrittenThroughFile& file, std::span<const int16_t> words,
                   std::string& error) {
    std::string reason;
    if (!pc::appendWrittenThrough(file, encodeSamples(words), reason)) {
        error = std::string("cannot write ") + kCaptureFileName + ": " + reason;
        return false;
    }
    return true;
}

long roundToLong(double v) {
    return static_cast<long>(pc::roundHalfEven(v));
}

// Everything the running trace keeps.
struct Trace {
    pc::Machine& m;
    const DisplayState& d;
    int16_t& gain;
    int16_t& offset;
    int16_t& channel;
    int bitFormat;
    int comPort;
    TraceSizes sizes{};
    TraceRange range{};
    TraceScreen screen{};
    RecorderLink link{};
    std::vector<int16_t> ring{};  // positions 1..ringLength
    long writeIndex = 1;
    long drawStart = 1;
    bool captureOn = false;
    long samplesWritten = 0;
    long shownKilo = 0;
    pc::WrittenThroughFile capture{};
    LiveTraceResult result{};
    // The feed beside the screen: the next block handed out follows a (re)start of the stream.
    const LiveTraceOptions* feed = nullptr;
    bool feedRestart = true;
    uint64_t feedNextWord = 0;   // stream index the next block handed out should begin with
    std::vector<int16_t> fed{};  // the update's words being handed out
    int sampleRate = 0;

    // Brings a position past the end back into 1..ringLength; the position must be at least 1.
    // With a ring of 2400, 2400 stays 2400 and 2401 becomes 1.
    long wrap(long position) const { return (position - 1) % sizes.ringLength + 1; }

    // Only records the failure. The caller still has to leave through the closing step, which
    // keeps this outcome over the one passed to it.
    void fail(const std::string& reason, bool serial) {
        result.outcome = LiveTraceResult::Outcome::DeviceError;
        result.reason = reason;
        result.serialFault = serial;
    }

    // Text written to one page only would vanish at the next flip, so both get it. The hidden page
    // is left selected for the drawing that follows.
    void writeBothPages(LegendField field, const std::string& text) {
        for (bool onView : {false, true}) {
            selectTracePage(m, screen, onView);
            writeLegendField(m, screen, field, text);
        }
        selectTracePage(m, screen, false);
    }

    void applyRange() {
        range = computeTraceRange(gain, offset, bitFormat);
        relabelTrace(m, screen, static_cast<int>(range.yTop), static_cast<int>(range.centre),
                     static_cast<int>(range.yBottom));
    }

    // Draws one sample per x, starting from a ring position that must already lie in
    // 1..ringLength. Only x = 1 lifts the pen; a call starting further right continues the line
    // from where the last call ended, so nothing may move the pen between the two halves of a
    // picture.
    void drawSamples(long fromX, long toX, long position) {
        for (long x = fromX; x <= toX; ++x) {
            const double y = ring[static_cast<size_t>(position)];
            if (x == 1)
                pc::movePen(m, 1, y);
            else
                pc::lineTo(m, static_cast<double>(x), y, colour(d, 7));
            position = position == sizes.ringLength ? 1 : position + 1;
        }
    }
};

// NoBlock ends the trace without samples and Failed ends it with a device error.
enum class Step { Go, NoBlock, Failed };

// A new channel: the link is closed and both pages get the new label over a cleared plot.
void changeChannel(Trace& t, int newChannel) {
    // With the link closed no block can be read, so every caller must go on to the opening step,
    // which reopens it on the new channel.
    close(t.link);
    t.channel = static_cast<int16_t>(newChannel);
    t.screen.channel = newChannel;
    // Each pass treats one page and flips to reach the other; the second flip puts the pages back
    // in their first roles.
    for (int k = 0; k < 2; ++k) {
        clearPlotArea(t.m, t.screen);
        writeLegendField(t.m, t.screen, LegendField::Channel, channelLabel(newChannel));
        flipTracePages(t.m, t.screen);
    }
}

// The prompt on the page on view after a channel digit went unanswered. Go: a new channel
// was chosen (the channel change is done); NoBlock: Esc; Failed: the line hung up or failed
// while the prompt waited (the link's error says how).
Step askForChannel(Trace& t) {
    selectTracePage(t.m, t.screen, true);
    const std::string prompt = "CHANNEL NOT RESPONDING. ENTER NEW CHANNEL --> ";
    writeLegendField(t.m, t.screen, LegendField::Prompt, prompt);
    // Keys typed before the prompt appeared must not count as an answer to it.
    pc::flushKeyboard(t.m);
    for (;;) {
        pc::InputEvent e = pc::pollInput(t.m, t.d.mousePresent);
        // No character means nothing happened, or a function key or a click did. The line is
        // checked on these passes, so a hang-up ends the prompt without a key being pressed.
        if (e.ascii == 0) {
            if (!lineSound(t.link)) {
                writeLegendField(t.m, t.screen, LegendField::Prompt, kPromptBlank);
                selectTracePage(t.m, t.screen, false);
                return Step::Failed;
            }
            // Waits only when the poll found nothing at all; after a click or a function key it
            // polls again at once, since more may be queued.
            if (e.scan == 0 && e.leftPresses == 0 && e.middlePresses == 0 && e.rightPresses == 0)
                pc::waitForEvent(t.m);
            continue;
        }
        if (e.ascii == kEsc) return Step::NoBlock;
        if (e.ascii >= '1' && e.ascii <= '3') {
            writeTraceText(t.m, t.d, kPromptRow, kPromptColumn + static_cast<int>(prompt.size()),
                           std::string(1, static_cast<char>(e.ascii)));
            writeLegendField(t.m, t.screen, LegendField::Prompt, kPromptBlank);
            selectTracePage(t.m, t.screen, false);
            changeChannel(t, e.ascii - '0');
            return Step::Go;
        }
        // A wrong key beeps and the keys typed after it are dropped: the prompt asks afresh.
        pc::beep(t.m);
        pc::flushKeyboard(t.m);
    }
}

// Opens the link and synchronises on the channel, asking for another channel while the
// recorder does not answer; then the ring and its positions start afresh.
Step start(Trace& t) {
    for (;;) {
        t.ring.assign(static_cast<size_t>(t.sizes.ringLength) + 1, 0);
        t.screen.tracePage = 1;
        pc::setGraphicsPages(t.m, 1, 0);
        if (!open(t.link, t.m, t.comPort)) {
            t.fail(t.link.error, true);
            return Step::Failed;
        }
        SelectResult r = selectChannel(t.link, t.channel);
        if (r == SelectResult::DeviceError) {
            t.fail(t.link.error, true);
            return Step::Failed;
        }
        if (r == SelectResult::Cancelled) return Step::NoBlock;
        if (r == SelectResult::Ready) break;
        if (t.feed->unattended) {
            // Nobody is there to choose another channel: the caller retries later.
            t.result.notResponding = r == SelectResult::NotResponding;
            t.result.noPause = r == SelectResult::NoPause;
            return Step::NoBlock;
        }
        const Step asked = askForChannel(t);
        if (asked == Step::Failed) t.fail(t.link.error, true);
        if (asked != Step::Go) return asked;
    }
    t.feedRestart = true;
    t.feedNextWord = 0;
    t.writeIndex = 1;
    t.drawStart = t.sizes.ringLength - t.sizes.oldSpan + 1;
    // Keys and clicks made while the word boundary was searched for are not commands to the
    // trace.
    pc::flushKeyboard(t.m);
    pc::dropMousePresses(t.m);
    return Step::Go;
}

void enterOffset(Trace& t) {
    selectTracePage(t.m, t.screen, true);
    // The prompt takes 41 cells, which with the 24 of the entry makes the 65 that the blank string
    // clears.
    const std::string prompt =
        "ENTER OFFSET VALUE BETWEEN +/- " + formatMask("#,###", kOffsetLimit) + " --> ";
    int value = 0;
    for (;;) {
        writeLegendField(t.m, t.screen, LegendField::Prompt, prompt);
        pc::locate(t.m, kPromptRow, kPromptColumn + static_cast<int>(prompt.size()));
        pc::setTextColours(t.m, colour(t.d, 15), colour(t.d, 0));
        // A line that hangs up meanwhile ends the entry at once; the offset stays and the
        // next update reports the line.
        const std::optional<int16_t> typed =
            pc::readIntegerUnless(t.m, kOffsetEntryLength, [&t] { return !lineSound(t.link); });
        if (!typed) {
            writeLegendField(t.m, t.screen, LegendField::Prompt, kPromptBlank);
            selectTracePage(t.m, t.screen, false);
            return;
        }
        value = *typed;
        // Only -1023 to 1023 leaves the loop; another value beeps, is blanked out and is asked for
        // again.
        if (offsetAllowed(value)) break;
        pc::beep(t.m);
        writeLegendField(t.m, t.screen, LegendField::Prompt, kPromptBlank);
    }
    writeLegendField(t.m, t.screen, LegendField::Prompt, kPromptBlank);
    selectTracePage(t.m, t.screen, false);
    t.offset = static_cast<int16_t>(value);
    // At gain 0 the range is full scale whatever the offset is, so there is nothing to relabel.
    // The stored offset takes effect once the gain is raised.
    if (t.gain > 0) t.applyRange();
}

bool switchRecording(Trace& t) {
    if (t.captureOn) {
        t.captureOn = false;
        pc::closeWrittenThroughFile(t.capture);
        // Padded to the same seven characters as the K figure, so that it covers the whole of it.
        t.writeBothPages(LegendField::File, "OFF    ");
        return true;
    }
    // Each switching on replaces the capture file, so an earlier recording under that name is
    // lost.
    std::string error;
    if (!createCaptureFile(t.capture, error)) {
        t.fail(error, false);
        return false;
    }
    // Set only once the file exists, because updates append whenever this flag is on.
    t.captureOn = true;
    t.samplesWritten = 0;
    t.shownKilo = 0;
    t.writeBothPages(LegendField::File, "   0K  ");
    return true;
}

// One update: the old part of the picture, the next block, the new part, the flip. Returns
// false when the trace ends (time-out or a failure); `timedOut` tells which.
bool update(Trace& t, bool& timedOut) {
    timedOut = false;
    selectTracePage(t.m, t.screen, false);
    clearPlotArea(t.m, t.screen);
    t.drawSamples(1, t.sizes.oldSpan, t.drawStart);

    BlockResult r = awaitBlock(t.link, static_cast<int>(t.sizes.blockSpan));
    if (r == BlockResult::DeviceError) {
        t.fail(t.link.error, true);
        return false;
    }
    if (r == BlockResult::TimedOut) {
        timedOut = true;
        return false;
    }
    // The block is complete now: the host's clock at its last word, for the station's timeline.
    const int64_t arrival = hostMicrosNow();
    const bool feeding = t.feed->sink != nullptr && t.feed->sink->block;
    if (feeding) t.fed.clear();
    // Where the words read continue the stream without a loss: a loss inside the update
    // splits what is handed out.
    struct Piece {
        size_t begin = 0;
        uint64_t firstWord = 0;
        bool lost = false;
    };
    std::vector<Piece> pieces;
    uint64_t expected = t.feedNextWord;

    std::vector<int16_t> recorded;
    if (t.captureOn) recorded.reserve(static_cast<size_t>(t.sizes.blockSpan));
    for (long k = 0; k < t.sizes.blockSpan; ++k) {
        int16_t word = 0;
        uint64_t index = 0;
        if (!readWord(t.link, word, index)) break;  // not reached: the wait counted the words
        if (pieces.empty() || index != expected)
            pieces.push_back({t.fed.size(), index, index != expected});
        expected = index + 1;
        t.ring[static_cast<size_t>(t.writeIndex)] = word;
        if (feeding) t.fed.push_back(word);
        if (t.captureOn) {
            recorded.push_back(word);
            ++t.samplesWritten;
        }
        t.writeIndex = t.writeIndex == t.sizes.ringLength ? 1 : t.writeIndex + 1;
    }
    std::string error;
    if (t.captureOn && !appendCapture(t.capture, recorded, error)) {
        t.fail(error, false);
        return false;
    }

    t.drawSamples(t.sizes.oldSpan + 1, t.sizes.windowSpan, t.wrap(t.drawStart + t.sizes.oldSpan));
    t.drawStart = t.wrap(t.drawStart + t.sizes.blockSpan);

    const long kilo = t.samplesWritten / 1024;
    const bool newKilo = t.captureOn && kilo > t.shownKilo;
    if (newKilo) writeLegendField(t.m, t.screen, LegendField::File, kiloField(kilo));
    flipTracePages(t.m, t.screen);
    if (newKilo) {
        writeLegendField(t.m, t.screen, LegendField::File, kiloField(kilo));
        t.shownKilo = kilo;
    }
    ++t.result.blocks;
    const std::vector<BurstArrival> bursts = takeBursts(t.link);
    t.feedNextWord = expected;
    if (feeding) {
        size_t burst = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const size_t end = k + 1 < pieces.size() ? pieces[k + 1].begin : t.fed.size();
            LiveBlock block;
            block.words = t.fed.data() + pieces[k].begin;
            block.count = end - pieces[k].begin;
            block.channel = t.channel;
            block.sampleRate = t.sampleRate;
            block.arrivalMicros = arrival;
            block.restart = t.feedRestart;
            block.firstWord = pieces[k].firstWord;
            block.wordLost = pieces[k].lost;
            // The bursts whose first word lies in this piece (they come in the words' order).
            const size_t firstBurst = burst;
            while (burst < bursts.size() &&
                   bursts[burst].firstWord < pieces[k].firstWord + block.count)
                ++burst;
            block.bursts = bursts.data() + firstBurst;
            block.burstCount = burst - firstBurst;
            t.feedRestart = false;
            t.feed->sink->block(block);
        }
    }
    return true;
}

// Walks back from the newest word and fills the block from setSize down to 1, leaving element 0
// alone. The ring is always sized longer than setSize, so no word is taken twice. Leaving early
// gives zeros in front: after one update of 200 words, a block of 2048 holds 1848 zeros and then
// the 200 samples.
void captureBlock(const Trace& t, std::vector<int16_t>& block, int setSize) {
    long position = t.writeIndex;
    for (int k = setSize; k >= 1; --k) {
        position = position == 1 ? t.sizes.ringLength : position - 1;
        block[static_cast<size_t>(k)] = t.ring[static_cast<size_t>(position)];
    }
}

char upperLetter(int ascii) {
    return static_cast<char>(pc::upperCase(ascii));
}

bool isRecorderLetter(int ascii) {
    // Rejects codes outside ASCII before the conversion to upper case; lower-case letters are
    // accepted too.
    if (ascii <= 0 || ascii > 127) return false;
    const char c = upperLetter(ascii);
    return c == 'H' || c == 'L' || c == 'N' || c == 'P' || c == 'O' || c == 'T';
}

}  // namespace

TraceSizes computeTraceSizes(int sampleRate, int windowSeconds, int updateSeconds, int setSize) {
    TraceSizes s;
    const long sr = sampleRate, W = windowSeconds, u = updateSeconds;
    s.blockSpan = u * sr;
    s.windowSpan = W * sr;
    s.oldSpan = (W - u) * sr;
    // Both values are divisors below. The ring length stays 0 here.
    if (sr == 0 || u == 0) return s;  // no sizes: refused before use
    s.secondsInBlock = roundToLong(static_cast<double>(setSize) / sr + 1);
    s.updatesForBlock = roundToLong(static_cast<double>(s.secondsInBlock) / u + 1);
    s.updatesForWindow = roundToLong(static_cast<double>(W) / u + 1);
    // The ring must hold the longer of the capture block and the window, each with room to spare,
    // in whole updates. For 200 samples a second, a 10-second window, 1-second updates and a set
    // of 2048: 11 seconds and 12 updates for the block, 11 updates for the window, so max(2400,
    // 2200) = 2400.
    s.ringLength = std::max(u * sr * s.updatesForBlock, s.updatesForWindow * u * sr);
    return s;
}

TraceRange computeTraceRange(int gain, int offset, int bitFormat) {
    TraceRange r;
    // Gain 0 shows the full scale of the format; the offset is ignored and the centre stays 0.
    if (gain <= 0) {
        r.yBottom = bitFormat == 16 ? -32768 : -2048;
        r.yTop = bitFormat == 16 ? 32767 : 2048;
        return r;
    }
    // Half the plot's height in counts, which halves with each gain step. With 16 bits, gain 2 and
    // offset 100 it is 16384 / 2 = 8192, giving -8292 to 8092 around a centre of -100.
    const double half = std::ldexp(1.0, bitFormat - 2) / std::ldexp(1.0, gain - 1);
    r.yBottom = roundToLong(-half - offset);
    r.yTop = roundToLong(half - offset);
    r.centre = -offset;
    return r;
}

// The checks run in order and the first that fails gives the message. Rate and update time come
// first because the sizes are divided by them.
std::string liveTraceRefusal(int sampleRate, int windowSeconds, int updateSeconds, int setSize,
                             int gain, int offset, int bitFormat) {
    if (sampleRate <= 0) return "LIVE TRACE NEEDS A SAMPLE RATE ABOVE 0.";
    if (updateSeconds <= 0) return "LIVE TRACE NEEDS AN UPDATE TIME OF AT LEAST 1 SECOND.";
    // A longer window leaves at least one old sample, and it is the old part that sets the pen
    // down at x = 1.
    if (windowSeconds <= updateSeconds)
        return "LIVE TRACE NEEDS A DISPLAY WINDOW LONGER THAN THE UPDATE TIME.";
    if (setSize < 1 || setSize > kMaxSamples)
        return "LIVE TRACE NEEDS A SET SIZE OF 1 TO " + std::to_string(kMaxSamples) + ".";
    const TraceSizes s = computeTraceSizes(sampleRate, windowSeconds, updateSeconds, setSize);
    if (s.windowSpan <= 1) return "LIVE TRACE NEEDS MORE THAN ONE SAMPLE ACROSS THE WINDOW.";
    // The ring can break the limit before the window does. At 200 samples a second with 1-second
    // updates, a window of 163 seconds spans 32600 samples but needs a ring of 164 * 200 = 32800.
    if (s.windowSpan > kWordLimit || s.ringLength > kWordLimit || 2 * s.blockSpan > kWordLimit)
        return "WINDOW OR UPDATE TOO LONG FOR THIS SAMPLE RATE (16-BIT SIZES).";
    if (2 * s.blockSpan > kRecorderReceiveBuffer)
        return "UPDATE BLOCK LARGER THAN THE " + formatMask("##,###", kRecorderReceiveBuffer) +
               "-BYTE RECEIVE BUFFER.";
    const TraceRange r = computeTraceRange(gain, offset, bitFormat);
    // Too high a gain rounds both ends to the same count: with 16 bits and gain 17 half the height
    // is 0.25, and both ends become -offset.
    if (r.yTop <= r.yBottom) return "DISPLAY GAIN TOO HIGH FOR THE BIT FORMAT.";
    return {};
}

LiveTraceResult runLiveTrace(pc::Machine& m, const DisplayState& d, LiveTraceSettings& settings,
                             std::vector<int16_t>& sampleBlock, const LiveTraceOptions& feed) {
    int16_t& displayGain = settings.displayGain;
    int16_t& displayOffset = settings.displayOffset;
    const int16_t windowSeconds = settings.windowSeconds;
    const int16_t updateSeconds = settings.updateSeconds;
    const int16_t sampleRate = settings.sampleRate;
    const int16_t comPort = settings.comPort;
    int16_t& channel = settings.channel;
    const int16_t bitFormat = settings.bitFormat;
    int16_t& setSize = settings.setSize;
    if (!isEgaClass(d.displayType)) return {};

    LiveTraceResult refused;
    refused.reason = liveTraceRefusal(sampleRate, windowSeconds, updateSeconds, setSize,
                                      displayGain, displayOffset, bitFormat);
    if (!refused.reason.empty() || sampleBlock.size() <= static_cast<size_t>(setSize)) {
        refused.outcome = LiveTraceResult::Outcome::Refused;
        if (refused.reason.empty()) refused.reason = "LIVE TRACE: SAMPLE BLOCK TOO SMALL.";
        return refused;
    }

    Trace t{.m = m,
            .d = d,
            .gain = displayGain,
            .offset = displayOffset,
            .channel = channel,
            .bitFormat = bitFormat,
            .comPort = comPort,
            .feed = &feed};
    t.sizes = computeTraceSizes(sampleRate, windowSeconds, updateSeconds, setSize);
    t.sampleRate = sampleRate;
    t.range = computeTraceRange(displayGain, displayOffset, bitFormat);
    t.result.port = recorderPort(comPort);
    t.screen.display = &d;
    t.screen.windowSpan = static_cast<int>(t.sizes.windowSpan);
    t.screen.yBottom = static_cast<int>(t.range.yBottom);
    t.screen.yTop = static_cast<int>(t.range.yTop);
    t.screen.centre = static_cast<int>(t.range.centre);
    t.screen.windowSeconds = windowSeconds;
    t.screen.updateSeconds = updateSeconds;
    t.screen.channel = channel;
    t.screen.bitFormat = bitFormat;
    setUpTraceScreen(m, t.screen);

    auto finish = [&](LiveTraceResult::Outcome outcome) {
        if (t.result.outcome == LiveTraceResult::Outcome::DeviceError && t.result.serialFault) {
            // Told while the port is still open, so the log reads in the order things happened.
            pc::logEvent(m, "serial error " + pc::portName(t.result.port) + " " + t.result.reason +
                                " (device of " + pc::serialDeviceSource(m, t.result.port) + ")");
        }
        close(t.link);
        pc::closeWrittenThroughFile(t.capture);
        if (t.result.outcome != LiveTraceResult::Outcome::DeviceError) t.result.outcome = outcome;
        if (t.result.outcome == LiveTraceResult::Outcome::NoBlock) setSize = 0;
        return t.result;
    };

    for (;;) {
        Step s = start(t);
        if (s == Step::Failed) return finish(LiveTraceResult::Outcome::DeviceError);
        if (s == Step::NoBlock) return finish(LiveTraceResult::Outcome::NoBlock);

        bool restart = false;
        while (!restart) {
            bool timedOut = false;
            if (!update(t, timedOut)) {
                if (!timedOut) return finish(LiveTraceResult::Outcome::DeviceError);
                // Keys typed while the block did not come are dropped, as after any other
                // event of the key step: they must not reach the main menu.
                pc::flushKeyboard(m);
                t.result.timedOut = true;
                return finish(LiveTraceResult::Outcome::NoBlock);
            }
            pc::InputEvent e = pc::pollInput(m, d.mousePresent);
            if (e.ascii == 0 && e.scan == 0 && e.leftPresses == 0) continue;

            pc::flushKeyboard(m);
            if (e.ascii == kEnter || e.ascii == kEsc || e.scan == kScanF4 || e.leftPresses != 0) {
                captureBlock(t, sampleBlock, setSize);
                return finish(LiveTraceResult::Outcome::Captured);
            }
            if (e.scan == kScanF6 && feed.unattended) {
                // Station mode has no main menu to leave from: F6 ends the program here.
                t.result.exitRequested = true;
                return finish(LiveTraceResult::Outcome::NoBlock);
            }
            if (e.scan == kScanF1) {
                if (displayGain < maxDisplayGain(bitFormat)) {
                    ++displayGain;
                    t.applyRange();
                }
            } else if (e.scan == kScanF2) {
                if (displayGain > 0) {
                    --displayGain;
                    t.applyRange();
                }
            } else if (e.scan == kScanF3) {
                enterOffset(t);
            } else if (e.scan == kScanF5) {
                if (!switchRecording(t)) return finish(LiveTraceResult::Outcome::DeviceError);
            } else if (e.ascii >= '1' && e.ascii <= '3') {
                changeChannel(t, e.ascii - '0');
                restart = true;
            } else if (isRecorderLetter(e.ascii)) {
                if (!sendDirect(t.link, static_cast<uint8_t>(upperLetter(e.ascii)))) {
                    t.fail(t.link.error, true);
                    return finish(LiveTraceResult::Outcome::DeviceError);
                }
            }
        }
    }
}

}  // namespace orvex
