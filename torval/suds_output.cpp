/*
 * Writes a three-channel recording as SUDS structures and samples. The calls share state.buffer
 * and state.outputHandle and depend on their order: writeStationStructs opens the file,
 * prepareTraceStruct fills the common trace fields, beginSudsTraces writes the first trace
 * structure and works out the layout, writeSudsBlock stores samples block by block, and
 * finishSudsTraces adds the two remaining structures. This lets one pass over the source fill
 * three traces that lie one after the other.
 */
#include "suds_output.h"

#include <cstdio>
#include <string>

#include "suds/suds_file.h"

namespace torval {

namespace {

constexpr int64_t kTagBytes = suds::kTagSize;

struct ChannelNames {
    char stationLetter;
    char componentLetter;
};
constexpr ChannelNames kChannelNames[kChannels] = {{'V', 'v'}, {'N', 'n'}, {'E', 'e'}};

// "ABCD" with channel 2 gives "ABCN"; a shorter name such as "AB" is kept whole and gives "ABN".
std::string stationName(const ConverterState& state, int channel) {
    return state.header.station.substr(0, 3) + kChannelNames[channel - 1].stationLetter;
}

// Changes just the fields that differ between channels; the rest must still be in the buffer from
// prepareTraceStruct.
bool writeTraceStruct(ConverterState& state, int channel, int64_t frames) {
    suds::StructBuffer& buffer = state.buffer;
    std::string name = stationName(state, channel);
    suds::setText(buffer, "station/component.station name", name);
    suds::setChar(buffer, "station/component.component",
                  kChannelNames[channel - 1].componentLetter);
    if (state.verbose) {
        std::printf("Processing channel: %i - station: %s\r", channel, name.c_str());
    }
    // Each sample takes two bytes, so 1000 frames announce 2000 bytes of data after the structure.
    buffer.dataLength = static_cast<int32_t>(2 * frames);
    if (suds::writeSudsStruct(state.outputHandle, buffer) == suds::kSudsFailed) {
        reportSudsError();
        return false;
    }
    return true;
}

}  // namespace

// Call this before another SUDS failure replaces the shared text.
void reportSudsError() {
    std::fprintf(stderr, "%s\n", suds::sudsErrorText().c_str());
}

int writeStationStructs(ConverterState& state, const std::string& outputPath, UniqueFd file) {
    suds::StructBuffer& buffer = state.buffer;
    // release hands the descriptor over; the SUDS layer closes it if the open fails.
    state.outputHandle = suds::openSudsFileOnDescriptor(file.release(), outputPath);
    if (state.outputHandle == suds::kNoSudsHandle) {
        reportSudsError();
        return kStepFailed;
    }

    buffer.type = suds::kDetector;
    suds::initSudsStruct(buffer);
    // "TORVX", its terminator and zeros to the end of the 10-byte field.
    suds::setText(buffer, "network node id", std::string_view("TORVX\0\0\0\0\0", 10));
    suds::setReal(buffer, "version number", 1.1);
    if (suds::writeSudsStruct(state.outputHandle, buffer) == suds::kSudsFailed) {
        reportSudsError();
        return kStepFailed;
    }

    buffer.type = suds::kStationComp;
    // One initialisation serves the three structures, since each pass overwrites the same fields.
    // The data length stays 0, so they follow one another directly.
    suds::initSudsStruct(buffer);
    for (int channel = 1; channel <= kChannels; ++channel) {
        suds::setText(buffer, "station/component.station name", stationName(state, channel));
        suds::setChar(buffer, "station/component.component",
                      kChannelNames[channel - 1].componentLetter);
        suds::setReal(buffer, "latitude", state.header.latitude);
        suds::setReal(buffer, "longitude", state.header.longitude);
        suds::setReal(buffer, "elevation, meters", state.header.elevation);
        suds::setChar(buffer, "data type", 's');
        suds::setChar(buffer, "data units", 'd');
        suds::setInteger(buffer, "channel", channel);
        if (suds::writeSudsStruct(state.outputHandle, buffer) == suds::kSudsFailed) {
            reportSudsError();
            return kStepFailed;
        }
    }
    return kStepSucceeded;
}

// Must run after writeStationStructs, which uses the same buffer for other types, and before
// beginSudsTraces.
void prepareTraceStruct(ConverterState& state, int64_t frames) {
    suds::StructBuffer& buffer = state.buffer;
    buffer.type = suds::kDescripTrace;
    suds::initSudsStruct(buffer);
    suds::setReal(buffer, "initial sample time", state.header.startTime);
    suds::setInteger(buffer, "local time diff", 0);
    suds::setChar(buffer, "data type", 's');
    suds::setInteger(buffer, "number of samples", frames);
    suds::setReal(buffer, "samples per second", kSampleRate);
    suds::setReal(buffer, "minimum data value", -32767.0);
    suds::setReal(buffer, "maximum data value", 32767.0);
    suds::setReal(buffer, "average noise", 0.0);
    suds::setReal(buffer, "time correction", 0.0);
    suds::setReal(buffer, "rate correction", 0.0);
}

// Each trace is its structure followed by its samples, one after the other. The sample
// region is read once: channel 1 streams behind its structure, channels 2 and 3 are written
// straight to their places further on, and their structures follow the pass.
bool beginSudsTraces(ConverterState& state, SudsTraceLayout& layout) {
    const int64_t frames = layout.frames;
    if (!writeTraceStruct(state, 1, frames)) return false;
    // With 1000 frames a trace takes a 12-byte tag, the body and 2000 bytes of samples; the later
    // traces begin one and two such lengths after the first.
    const int64_t traceBytes = kTagBytes + suds::structSize(suds::kDescripTrace) + 2 * frames;
    // position holds the tag start of the structure just written, so it is read before another one
    // is.
    layout.traceStart[0] =
        suds::sudsFileTable().entries[static_cast<std::size_t>(state.outputHandle - 1)].position;
    for (int c = 1; c < kChannels; ++c)
        layout.traceStart[c] = layout.traceStart[0] + c * traceBytes;
    const int64_t dataOffset = kTagBytes + suds::structSize(suds::kDescripTrace);
    for (int c = 0; c < kChannels; ++c) layout.dataStart[c] = layout.traceStart[c] + dataOffset;
    return true;
}

// Blocks must come in order and without gaps, because channel 0 goes to wherever the stream
// stands. The others are placed by frame number: a firstFrame of 500 lands 1000 bytes into the
// trace's data. A failure is left for the caller to report.
bool writeSudsBlock(int handle, const SudsTraceLayout& layout, const SplitBlock& block) {
    auto bytes = static_cast<int32_t>(2 * block.frames);
    if (suds::writeSudsData(handle, block.channel(0), bytes) == suds::kSudsFailed) return false;
    for (int c = 1; c < kChannels; ++c) {
        if (suds::writeSudsDataAt(handle, layout.dataStart[c] + 2 * block.firstFrame,
                                  block.channel(c), bytes) == suds::kSudsFailed)
            return false;
    }
    return true;
}

bool finishSudsTraces(ConverterState& state, const SudsTraceLayout& layout) {
    // The stream now stands right after channel 1's samples, where trace 2 begins.
    if (!writeTraceStruct(state, 2, layout.frames)) return false;
    // Trace 2's samples are already in place behind its structure, so the stream skips over them.
    if (suds::seekSudsFile(state.outputHandle, layout.traceStart[2]) == suds::kSudsFailed) {
        reportSudsError();
        return false;
    }
    return writeTraceStruct(state, 3, layout.frames);
}

}  // namespace torval
