// KR70 recorder files: the text header and the three-channel sample frames, and the three
// steps that write one recorder file as a SUDS file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "suds/suds_struct.h"
#include "unique_fd.h"

namespace torval {

// Bytes 0 to 1077 are the header area; sample frames of three 16-bit words follow.
constexpr int64_t kHeaderSize = 1078;
constexpr int64_t kFrameSize = 6;
constexpr int kChannels = 3;
// The recorder always samples at this rate; it is not in the file.
constexpr double kSampleRate = 200.0;
// Header text lines are read this many characters at a time; the rest of a longer line
// counts as the next line.
constexpr std::size_t kLineChunk = 78;
constexpr int kHeaderLines = 12;
// The degree sign of the recorder's character set (code page 437).
constexpr char kDegreeSign = '\xF8';

struct RecorderHeader {
    std::string station;  // three characters, upper case
    double latitude = 0.0;
    double longitude = 0.0;
    float elevation = 0.0f;
    double startTime = 0.0;  // seconds since 1970-01-01 00:00:00
};

// Settings of a run and the state the conversion steps share.
struct ConverterState {
    bool verbose = false;
    bool showStartTime = false;
    std::string outputDir = "none";  // "none" (first four characters) means not given

    RecorderHeader header;
    suds::StructBuffer buffer;
    int outputHandle = 0;
    UniqueFd input;  // left open by writeChannelTraces
};

// Number of whole frames for a file of `fileLength` bytes (negative below the header size).
int64_t frameCount(int64_t fileLength);

struct HeaderParse {
    RecorderHeader header;
    bool dateRejected = false;
    std::string rejection;  // the date check's message when rejected
};

// Reads the header lines of `bytes` (the start of a recorder file) as the recorder's DOS
// software did: text mode (CR LF read as LF, Ctrl-Z ends the text), twelve lines of at most
// 78 characters each. Missing lines and missing parts of lines count as empty and zero.
HeaderParse parseRecorderHeader(std::string_view bytes);

// Each returns 0 on success and 1 on failure, after printing the failure's message.
int readRecorderHeader(ConverterState& state, const std::string& inputPath);
int writeStationStructs(ConverterState& state, const std::string& outputPath);
int writeChannelTraces(ConverterState& state, const std::string& inputPath);

}  // namespace torval
