// The KR70 recorder file: its layout and the text header in front of the sample frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// The degree sign of the recorder's character set (code page 437), and the same sign as a
// modern editor saves it (U+00B0 in UTF-8).
constexpr char kDegreeSign = '\xF8';
constexpr std::string_view kUtf8DegreeSign = "\xC2\xB0";

struct RecorderHeader {
    std::string station;  // three characters, upper case
    double latitude = 0.0;
    double longitude = 0.0;
    float elevation = 0.0f;
    double startTime = 0.0;  // seconds since 1970-01-01 00:00:00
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

}  // namespace torval
