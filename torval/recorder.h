// The three steps that convert one recorder file: reading its header, writing the SUDS
// file's station structures, and the one pass over the samples that writes the traces (and,
// when asked for, the miniSEED file).
#pragma once

#include <string>

#include "mseed_output.h"
#include "recorder_header.h"
#include "suds/suds_struct.h"
#include "unique_fd.h"

namespace torval {

// Results of the conversion steps.
constexpr int kStepSucceeded = 0;
constexpr int kStepFailed = 1;

// Settings of a run and the state the conversion steps share.
struct ConverterState {
    bool verbose = false;
    bool showStartTime = false;
    std::string outputDir = "none";  // "none" (first four characters) means not given
    bool writeMseed = false;
    std::string networkCode = kDefaultNetworkCode;

    RecorderHeader header;
    int64_t frames = 0;  // whole frames of the input, as its header was read
    suds::StructBuffer buffer;
    int outputHandle = 0;
    UniqueFd input;     // left open by writeChannelTraces
    MseedOutput mseed;  // written by writeChannelTraces when open
};

// Each returns kStepSucceeded, or kStepFailed after printing the failure's message.
// Reading the header also refuses, before any output exists, a file that is itself a SUDS
// file and one whose traces would not fit a SUDS file.
int readRecorderHeader(ConverterState& state, const std::string& inputPath);
// Writes into `file`, a file just created for the output that messages call `outputPath`.
int writeStationStructs(ConverterState& state, const std::string& outputPath, UniqueFd file);
// Starts the miniSEED file, for the header read last, in `file` (called `mseedPath`).
void openMseedFile(ConverterState& state, const std::string& mseedPath, UniqueFd file);
int writeChannelTraces(ConverterState& state, const std::string& inputPath);

}  // namespace torval
