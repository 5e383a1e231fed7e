// The SUDS output of a conversion: the station structures, and the three traces filled in
// one pass over the samples.
#pragma once

#include <cstdint>

#include "demultiplex.h"
#include "recorder.h"

namespace torval {

// Where the traces of a file with `frames` frames lie, once trace 1's structure is written.
struct SudsTraceLayout {
    int64_t frames = 0;
    int64_t traceStart[kChannels] = {};
    int64_t dataStart[kChannels] = {};
};

// Fills the state's buffer with the DescripTrace fields shared by the three traces.
void prepareTraceStruct(ConverterState& state, int64_t frames);

// Writes trace 1's structure, after which its samples stream; false after printing the SUDS
// layer's message.
bool beginSudsTraces(ConverterState& state, SudsTraceLayout& layout);

// Writes one split block's samples to the three traces (true), or leaves the failure's
// message in the SUDS layer's text (false).
bool writeSudsBlock(int handle, const SudsTraceLayout& layout, const SplitBlock& block);

// After the last block: the structures of traces 2 and 3. False after printing the
// message.
bool finishSudsTraces(ConverterState& state, const SudsTraceLayout& layout);

void reportSudsError();

}  // namespace torval
