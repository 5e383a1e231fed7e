// acquisition/: everything between the recorder and a block of samples, and the block's maths:
// the recorder's port and commands, the recorder link, the live trace and its screen, the
// simulator's signal, the spectrum steps, and the block's size and file encoding. It
// includes window/, promat/ and platform/, never a screen of shell/.
//
// The live trace: the recorder's channel as a scrolling strip chart, redrawn every update
// on the hidden page and shown by flipping, with gain, offset, channel and recording keys,
// the recorder's letter commands, and the capture of the newest block on leaving.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "live_sink.h"
#include "platform/machine.h"
#include "window/display_state.h"

namespace orvex {

// The recorder's widest sample word.
inline constexpr int kWidestBitFormat = 16;
// The highest display gain for a bit format: at gain bitFormat - 2 the plot spans two counts.
inline constexpr int maxDisplayGain(int bitFormat) {
    return bitFormat - 2;
}
// A display offset lies strictly between -kOffsetLimit and kOffsetLimit.
inline constexpr int kOffsetLimit = 1024;
inline constexpr bool offsetAllowed(int offset) {
    return offset > -kOffsetLimit && offset < kOffsetLimit;
}

// Sizes of the trace, computed once on entry (32-bit here so that settings whose sizes do
// not fit the trace's 16-bit arithmetic can be recognised and refused).
struct TraceSizes {
    long blockSpan = 0;   // samples read per update
    long windowSpan = 0;  // samples across the plot
    long oldSpan = 0;     // samples kept from the previous picture
    long secondsInBlock = 0;
    long updatesForBlock = 0;
    long updatesForWindow = 0;
    long ringLength = 0;  // length of the trace ring
};
TraceSizes computeTraceSizes(int sampleRate, int windowSeconds, int updateSeconds, int setSize);

// Vertical range of the plot in counts for gain g, offset and bit format.
struct TraceRange {
    long yBottom = 0;
    long yTop = 0;
    long centre = 0;  // the centre label: -offset when g > 0, else 0
};
TraceRange computeTraceRange(int gain, int offset, int bitFormat);

// Why the settings cannot drive a live trace (empty when they can): the text of the one-line
// message that refuses them before anything is opened.
std::string liveTraceRefusal(int sampleRate, int windowSeconds, int updateSeconds, int setSize,
                             int gain, int offset, int bitFormat);

struct LiveTraceResult {
    enum class Outcome {
        NotRun,       // the display cannot show the trace: nothing was opened or drawn
        Refused,      // the settings cannot drive a trace: `reason` says why, nothing opened
        Captured,     // the newest setSize samples are in the block
        NoBlock,      // ended without a block (setSize is 0)
        DeviceError,  // the serial device or the capture file failed: `reason` says why
    };
    Outcome outcome = Outcome::NotRun;
    std::string reason;
    bool serialFault = false;  // a DeviceError of the serial line (else of the capture file)
    int port = 1;              // the platform port the trace used
    // Why a NoBlock ended the trace: no block within the block time, or (unattended) the
    // recorder did not answer the channel digit or its stream never paused; or F6 asked to end
    // the program (unattended).
    bool timedOut = false;
    bool notResponding = false;
    bool noPause = false;  // (unattended) the stream did not pause to show where words begin
    bool exitRequested = false;
    long blocks = 0;  // update blocks received
};

// Where the trace's blocks go beside its screen (the live sink, the one road out of the trace)
// and how it behaves when nobody watches it.
struct LiveTraceOptions {
    // Handed every update block after the block is drawn (null: nobody).
    const LiveSink* sink = nullptr;
    // Station mode: a recorder that does not answer the channel digit ends the trace (NoBlock,
    // notResponding) instead of asking for another channel, and F6 ends it with exitRequested.
    bool unattended = false;
};

inline constexpr const char* kCaptureFileName = "DATA.TMP";

// The settings the live trace reads; gain, offset and channel are written back as the user
// leaves them, setSize becomes 0 when no block was captured.
struct LiveTraceSettings {
    int16_t displayGain = 0;
    int16_t displayOffset = 0;
    int16_t windowSeconds = 10;
    int16_t updateSeconds = 1;
    int16_t sampleRate = 200;
    int16_t comPort = 1;  // 1 = COM1, otherwise COM2
    int16_t channel = 1;
    int16_t bitFormat = 16;
    int16_t setSize = 2048;
};

// Runs the live trace; the block's positions 1 to setSize hold the capture. The link and the
// capture file are closed however it ends; the screen is left in the graphics mode for the
// caller to restore.
LiveTraceResult runLiveTrace(pc::Machine& m, const DisplayState& d, LiveTraceSettings& settings,
                             std::vector<int16_t>& sampleBlock, const LiveTraceOptions& feed = {});

}  // namespace orvex
