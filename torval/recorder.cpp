#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "suds/suds_file.h"
#include "time/suds_time.h"

namespace torval {

namespace {

constexpr char kCtrlZ = '\x1A';
// Frames read and demultiplexed per block: 1.5 MiB in, 512 KiB out per channel.
constexpr int64_t kFramesPerBlock = 262144;
constexpr int64_t kTagBytes = suds::kTagSize;

struct ChannelNames {
    char stationLetter;
    char componentLetter;
};
constexpr ChannelNames kChannelNames[kChannels] = {{'V', 'v'}, {'N', 'n'}, {'E', 'e'}};

// Text-mode line reader over the header bytes.
struct LineReader {
    std::string_view bytes;
    std::size_t pos = 0;
    bool ended = false;

    bool next(char& c) {
        if (ended || pos >= bytes.size() || bytes[pos] == kCtrlZ) {
            ended = true;
            return false;
        }
        if (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') {
            pos += 2;
            c = '\n';
            return true;
        }
        c = bytes[pos++];
        return true;
    }

    // One line of at most kLineChunk characters, its line end included; false at the end.
    bool readLine(std::string& line) {
        line.clear();
        char c = 0;
        while (line.size() < kLineChunk && next(c)) {
            line += c;
            if (c == '\n') break;
        }
        return !line.empty();
    }
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal integer at `pos` of `line`: leading blanks and a sign, then digits up to the
// first other character. 0 when `pos` lies beyond the line. Saturates at the 32-bit range.
int32_t integerAt(std::string_view line, std::size_t pos) {
    if (pos >= line.size()) return 0;
    std::size_t i = pos;
    while (i < line.size() && isBlank(line[i])) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value =
            std::min<int64_t>(value * 10 + (line[i] - '0'), std::numeric_limits<int32_t>::max());
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The integer right after the first `mark` in the line, 0 when the line has none.
int32_t integerAfter(std::string_view line, char mark) {
    std::size_t at = line.find(mark);
    return at == std::string_view::npos ? 0 : integerAt(line, at + 1);
}

// Degrees, minutes after the degree sign, seconds after the comma. The line's hemisphere
// letter (S for latitude, W for longitude) makes the value negative, whatever sign the
// degrees had; without it the computed sign stays.
double coordinate(std::string_view line, char negativeLetter) {
    constexpr double kSixtieth = 1.0 / 60.0;
    double value = integerAt(line, 0) + integerAfter(line, kDegreeSign) * kSixtieth +
                   integerAfter(line, ',') * kSixtieth * kSixtieth;
    if (line.find(negativeLetter) != std::string_view::npos) value = -std::fabs(value);
    return value;
}

std::string stationCode(std::string_view line) {
    // "%3.3s": the first three characters, a shorter line right-aligned behind blanks.
    std::string code(line.substr(0, 3));
    if (code.size() < 3) code.insert(0, 3 - code.size(), ' ');
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

int16_t asShort(int32_t value) {
    return static_cast<int16_t>(value);
}

void reportSudsError() {
    std::fprintf(stderr, "%s\n", suds::sudsErrorText().c_str());
}

// Opens a recorder file for reading; a directory counts as a file that cannot be opened.
// Opening does not wait: a FIFO without a writer opens at once (and then has no length).
UniqueFd openInput(const std::string& path, struct stat& info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) fd.reset();
    return fd;
}

// Reads up to `count` bytes, retrying short reads; the number read, or -1 on an error.
// Splits frames of three 16-bit words into the three channels' sample runs, bytes unchanged.
void demultiplex(const uint8_t* __restrict frames, int64_t count, uint8_t* __restrict first,
                 uint8_t* __restrict second, uint8_t* __restrict third) {
    int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four frames at a time: twelve words in three 64-bit loads, four words of each
        // channel out in one 64-bit store.
        constexpr uint64_t w = 0xFFFF;
        for (; i + 4 <= count; i += 4) {
            uint64_t q0 = 0, q1 = 0, q2 = 0;
            std::memcpy(&q0, frames + kFrameSize * i, 8);
            std::memcpy(&q1, frames + kFrameSize * i + 8, 8);
            std::memcpy(&q2, frames + kFrameSize * i + 16, 8);
            uint64_t c0 =
                (q0 & w) | (q0 >> 48 << 16) | ((q1 >> 32 & w) << 32) | ((q2 >> 16 & w) << 48);
            uint64_t c1 =
                (q0 >> 16 & w) | ((q1 & w) << 16) | (q1 >> 48 << 32) | ((q2 >> 32 & w) << 48);
            uint64_t c2 =
                (q0 >> 32 & w) | ((q1 >> 16 & w) << 16) | ((q2 & w) << 32) | (q2 >> 48 << 48);
            std::memcpy(first + 2 * i, &c0, 8);
            std::memcpy(second + 2 * i, &c1, 8);
            std::memcpy(third + 2 * i, &c2, 8);
        }
    }
    for (; i < count; ++i) {
        const uint8_t* frame = frames + kFrameSize * i;
        std::memcpy(first + 2 * i, frame, 2);
        std::memcpy(second + 2 * i, frame + 2, 2);
        std::memcpy(third + 2 * i, frame + 4, 2);
    }
}

// One block of demultiplexed samples: channel 1's run, then channel 2's, then channel 3's.
struct SplitBlock {
    std::vector<uint8_t> bytes;
    int64_t firstFrame = 0;
    int64_t frames = 0;
};

// Writes split blocks to the three traces on a second thread, so that reading and splitting
// the next block overlaps with writing this one. While it runs it is the only user of the
// SUDS layer; a failure stops it and leaves its message in the layer's text.
struct TraceWriter {
    int handle = 0;
    int64_t dataStart[kChannels] = {};
    SplitBlock blocks[2];
    std::mutex lock;
    std::condition_variable changed;
    int pending = -1;  // block handed over and not yet written
    bool stop = false;
    bool failed = false;
    std::thread thread;
    bool threaded = false;
};

bool writeBlock(const TraceWriter& writer, const SplitBlock& block) {
    auto bytes = static_cast<int32_t>(2 * block.frames);
    const uint8_t* run = block.bytes.data();
    if (suds::writeSudsData(writer.handle, run, bytes) == 0) return false;
    for (int c = 1; c < kChannels; ++c) {
        if (suds::writeSudsDataAt(writer.handle, writer.dataStart[c] + 2 * block.firstFrame,
                                  run + c * bytes, bytes) == 0)
            return false;
    }
    return true;
}

void runTraceWriter(TraceWriter& writer) {
    std::unique_lock<std::mutex> guard(writer.lock);
    for (;;) {
        writer.changed.wait(guard, [&] { return writer.pending >= 0 || writer.stop; });
        if (writer.pending < 0) return;
        const SplitBlock& block = writer.blocks[writer.pending];
        guard.unlock();
        bool ok = writeBlock(writer, block);
        guard.lock();
        writer.failed = writer.failed || !ok;
        writer.pending = -1;
        writer.changed.notify_all();
        if (!ok) return;
    }
}

void startTraceWriter(TraceWriter& writer) {
    try {
        writer.thread = std::thread(runTraceWriter, std::ref(writer));
        writer.threaded = true;
    } catch (const std::system_error&) {
        writer.threaded = false;  // no thread to be had: write in line instead
    }
}

// Hands block `index` to the writer once the previous one is written; false when writing
// has failed.
bool submitBlock(TraceWriter& writer, int index) {
    if (!writer.threaded) {
        writer.failed = !writeBlock(writer, writer.blocks[index]);
        return !writer.failed;
    }
    std::unique_lock<std::mutex> guard(writer.lock);
    writer.changed.wait(guard, [&] { return writer.pending < 0; });
    if (writer.failed) return false;
    writer.pending = index;
    writer.changed.notify_all();
    return true;
}

// Waits for the last block and ends the writer; false when any write failed.
bool stopTraceWriter(TraceWriter& writer) {
    if (writer.threaded) {
        {
            std::unique_lock<std::mutex> guard(writer.lock);
            writer.changed.wait(guard, [&] { return writer.pending < 0; });
            writer.stop = true;
            writer.changed.notify_all();
        }
        writer.thread.join();
        writer.threaded = false;
    }
    return !writer.failed;
}

int64_t readFully(int fd, uint8_t* data, int64_t count) {
    int64_t total = 0;
    while (total < count) {
        ssize_t got = ::read(fd, data + total, static_cast<std::size_t>(count - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return total > 0 ? total : -1;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

bool tooShort(int64_t length, const std::string& path) {
    if (length >= kHeaderSize) return false;
    std::printf("ERROR: Input file is shorter than its %lld-byte header: %s\n",
                static_cast<long long>(kHeaderSize), path.c_str());
    return true;
}

}  // namespace

int64_t frameCount(int64_t fileLength) {
    return ((fileLength - kHeaderSize) / 3) / 2;
}

HeaderParse parseRecorderHeader(std::string_view bytes) {
    HeaderParse result;
    RecorderHeader& header = result.header;
    LineReader reader{bytes};
    std::string raw;
    for (int number = 1; number <= kHeaderLines && reader.readLine(raw); ++number) {
        // The line as a C string: a zero byte ends it.
        std::string_view line(raw.data(), std::strlen(raw.c_str()));
        switch (number) {
            case 3: {
                int32_t hour = integerAt(line, 0);
                int32_t minute = integerAt(line, 3);
                int32_t second = integerAt(line, 6);
                int32_t month = integerAt(line, 9);
                int32_t day = integerAt(line, 12);
                int32_t year = integerAt(line, 15);
                year = year <= 70 ? 2000 + year : 1900 + year;
                header.startTime =
                    sudstime::makeTime(asShort(year), asShort(month), asShort(day), asShort(hour),
                                       asShort(minute), second, &result.dateRejected);
                if (result.dateRejected) result.rejection = suds::sudsErrorText();
                break;
            }
            case 8:
                header.station = stationCode(line);
                break;
            case 9:
                header.latitude = coordinate(line, 'S');
                break;
            case 10:
                header.longitude = coordinate(line, 'W');
                break;
            case 11:
                header.elevation = static_cast<float>(integerAt(line, 0));
                break;
            default:
                break;
        }
    }
    return result;
}

int readRecorderHeader(ConverterState& state, const std::string& inputPath) {
    state.header = RecorderHeader{};
    struct stat info {};
    UniqueFd fd = openInput(inputPath, info);
    if (!fd.valid()) {
        std::printf("ERROR: Unable to open: %s\n", inputPath.c_str());
        return 1;
    }
    if (tooShort(static_cast<int64_t>(info.st_size), inputPath)) return 1;

    std::vector<uint8_t> area(static_cast<std::size_t>(kHeaderSize));
    int64_t got = readFully(fd.get(), area.data(), kHeaderSize);
    if (got < 0) {
        std::printf("ERROR: Unable to read: Input file\n");
        return 1;
    }
    HeaderParse parsed = parseRecorderHeader(std::string_view(
        reinterpret_cast<const char*>(area.data()), static_cast<std::size_t>(got)));
    state.header = parsed.header;
    if (parsed.dateRejected) {
        std::string reason = parsed.rejection;
        if (reason.rfind("ERROR: ", 0) == 0) reason.erase(0, 7);
        std::fprintf(stderr, "WARNING: %s in the start date of %s; start time set to 0.0\n",
                     reason.c_str(), inputPath.c_str());
    }
    return 0;
}

int writeStationStructs(ConverterState& state, const std::string& outputPath) {
    suds::StructBuffer& buffer = state.buffer;
    state.outputHandle = suds::openSudsFile(outputPath, suds::kModeCreate);
    if (state.outputHandle == 0) {
        reportSudsError();
        return 1;
    }

    buffer.type = suds::kDetector;
    suds::initSudsStruct(buffer);
    // "TORVX", its terminator and zeros to the end of the 10-byte field.
    suds::setText(buffer, "network node id", std::string_view("TORVX\0\0\0\0\0", 10));
    suds::setReal(buffer, "version number", 1.1);
    if (suds::writeSudsStruct(state.outputHandle, buffer) == 0) {
        reportSudsError();
        return 1;
    }

    buffer.type = suds::kStationComp;
    suds::initSudsStruct(buffer);
    for (int channel = 1; channel <= kChannels; ++channel) {
        const ChannelNames& names = kChannelNames[channel - 1];
        std::string name = state.header.station.substr(0, 3) + names.stationLetter;
        suds::setText(buffer, "station/component.station name", name);
        suds::setChar(buffer, "station/component.component", names.componentLetter);
        suds::setReal(buffer, "latitude", state.header.latitude);
        suds::setReal(buffer, "longitude", state.header.longitude);
        suds::setReal(buffer, "elevation, meters", state.header.elevation);
        suds::setChar(buffer, "data type", 's');
        suds::setChar(buffer, "data units", 'd');
        suds::setInteger(buffer, "channel", channel);
        if (suds::writeSudsStruct(state.outputHandle, buffer) == 0) {
            reportSudsError();
            return 1;
        }
    }
    return 0;
}

int writeChannelTraces(ConverterState& state, const std::string& inputPath) {
    suds::StructBuffer& buffer = state.buffer;
    struct stat info {};
    state.input = openInput(inputPath, info);
    if (!state.input.valid()) {
        std::printf("ERROR: Unable to open: %s\n", inputPath.c_str());
        return 1;
    }
    const int fd = state.input.get();
    auto length = static_cast<int64_t>(info.st_size);
    if (tooShort(length, inputPath)) return 1;
    const int64_t frames = frameCount(length);
    if (2 * frames > std::numeric_limits<int32_t>::max()) {
        std::printf("ERROR: Input file too large for a SUDS trace: %s\n", inputPath.c_str());
        return 1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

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

    if (state.verbose) {
        std::printf("Sample rate: %.2f sps\n", kSampleRate);
        std::printf("Record length: %.2f seconds\n", static_cast<double>(frames) / kSampleRate);
        if (state.showStartTime) {
            double localTimeDiff = suds::loadI16(buffer.body, 20);
            std::printf("IST: %s\n",
                        sudstime::formatTime(localTimeDiff + state.header.startTime, 4).c_str());
        }
    }

    if (::lseek(fd, 0, SEEK_SET) != 0 || ::lseek(fd, kHeaderSize, SEEK_SET) != kHeaderSize) {
        std::printf("ERROR: Inputfile: Unable to seek record: %li\n",
                    static_cast<long>(kHeaderSize));
        return 1;
    }

    // Each trace is its structure followed by its samples, one after the other. The sample
    // region is read once: channel 1 streams behind its structure, channels 2 and 3 are
    // written straight to their places further on, and their structures follow the pass.
    const int64_t traceBytes = kTagBytes + suds::structSize(suds::kDescripTrace) + 2 * frames;
    int64_t traceStart[kChannels] = {};
    auto writeTraceStruct = [&](int channel) {
        const ChannelNames& names = kChannelNames[channel - 1];
        std::string name = state.header.station.substr(0, 3) + names.stationLetter;
        suds::setText(buffer, "station/component.station name", name);
        suds::setChar(buffer, "station/component.component", names.componentLetter);
        if (state.verbose) {
            std::printf("Processing channel: %i - station: %s\r", channel, name.c_str());
        }
        buffer.dataLength = static_cast<int32_t>(2 * frames);
        if (suds::writeSudsStruct(state.outputHandle, buffer) == 0) {
            reportSudsError();
            return false;
        }
        return true;
    };
    if (!writeTraceStruct(1)) return 1;
    traceStart[0] =
        suds::sudsFileTable().entries[static_cast<std::size_t>(state.outputHandle - 1)].position;
    for (int c = 1; c < kChannels; ++c) traceStart[c] = traceStart[0] + c * traceBytes;
    const int64_t dataOffset = kTagBytes + suds::structSize(suds::kDescripTrace);

    const int64_t blockFrames = std::min<int64_t>(std::max<int64_t>(frames, 1), kFramesPerBlock);
    std::vector<uint8_t> in(static_cast<std::size_t>(blockFrames * kFrameSize));
    TraceWriter writer;
    writer.handle = state.outputHandle;
    for (int c = 0; c < kChannels; ++c) writer.dataStart[c] = traceStart[c] + dataOffset;
    for (SplitBlock& block : writer.blocks)
        block.bytes.resize(static_cast<std::size_t>(blockFrames * 2 * kChannels));
    startTraceWriter(writer);

    int next = 0;
    bool shortRead = false;
    for (int64_t done = 0; done < frames && !shortRead;) {
        int64_t want = std::min(blockFrames, frames - done);
        int64_t got = readFully(fd, in.data(), want * kFrameSize);
        int64_t whole = got < 0 ? 0 : got / kFrameSize;
        shortRead = whole < want;
        // The writer is busy with the other block at most, so this one is free to fill.
        SplitBlock& block = writer.blocks[next];
        block.firstFrame = done;
        block.frames = whole;
        uint8_t* out = block.bytes.data();
        demultiplex(in.data(), whole, out, out + 2 * whole, out + 4 * whole);
        // Samples of the frames read in full go out before a short read is reported.
        if (whole > 0 && !submitBlock(writer, next)) break;
        next ^= 1;
        done += whole;
    }
    if (!stopTraceWriter(writer)) {
        reportSudsError();
        return 1;
    }
    if (shortRead) {
        std::printf("ERROR: Unable to read: Input file\n");
        return 1;
    }
    // The stream now stands right after channel 1's samples, where trace 2 begins.
    if (!writeTraceStruct(2)) return 1;
    if (suds::seekSudsFile(state.outputHandle, traceStart[2]) == 0) {
        reportSudsError();
        return 1;
    }
    if (!writeTraceStruct(3)) return 1;
    if (state.verbose) std::printf("\n\n");
    return 0;
}

}  // namespace torval
