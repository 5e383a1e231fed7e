#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "demultiplex.h"
#include "input_file.h"
#include "suds/suds_file.h"
#include "suds_output.h"
#include "time/suds_time.h"

namespace torval {

namespace {

bool tooShort(int64_t length, const std::string& path) {
    if (length >= kHeaderSize) return false;
    std::printf("ERROR: Input file is shorter than its %lld-byte header: %s\n",
                static_cast<long long>(kHeaderSize), path.c_str());
    return true;
}

// A trace's data length is a 32-bit count of bytes.
bool tooLarge(int64_t length, const std::string& path) {
    if (2 * frameCount(length) <= std::numeric_limits<int32_t>::max()) return false;
    std::printf("ERROR: Input file too large for a SUDS trace: %s\n", path.c_str());
    return true;
}

void reportMseedError(const MseedOutput& output) {
    std::fprintf(stderr, "%s\n", output.error.c_str());
}

}  // namespace

int readRecorderHeader(ConverterState& state, const std::string& inputPath) {
    state.header = RecorderHeader{};
    struct stat info {};
    UniqueFd fd = openInput(inputPath, info);
    if (!fd.valid()) {
        std::printf("ERROR: Unable to open: %s\n", inputPath.c_str());
        return kStepFailed;
    }
    const auto length = static_cast<int64_t>(info.st_size);
    // A file that claims no room for a structure tag is not read before it is refused.
    std::vector<uint8_t> area(static_cast<std::size_t>(kHeaderSize));
    int64_t got = 0;
    if (length >= suds::kTagSize) {
        got = readFully(fd.get(), area.data(), kHeaderSize);
        if (got < 0) {
            std::printf("ERROR: Unable to read: Input file\n");
            return kStepFailed;
        }
        if (suds::beginsWithStructTag(
                std::span<const uint8_t>(area.data(), static_cast<std::size_t>(got)))) {
            std::printf("ERROR: Input file is a SUDS file, not a recorder file: %s\n",
                        inputPath.c_str());
            return kStepFailed;
        }
    }
    if (tooShort(length, inputPath) || tooLarge(length, inputPath)) return kStepFailed;
    HeaderParse parsed = parseRecorderHeader(std::string_view(
        reinterpret_cast<const char*>(area.data()), static_cast<std::size_t>(got)));
    state.header = parsed.header;
    if (parsed.dateRejected) {
        std::string reason = parsed.rejection;
        if (reason.rfind("ERROR: ", 0) == 0) reason.erase(0, 7);
        std::fprintf(stderr, "WARNING: %s in the start date of %s; start time set to 0.0\n",
                     reason.c_str(), inputPath.c_str());
    }
    return kStepSucceeded;
}

int openMseedFile(ConverterState& state, const std::string& mseedPath) {
    if (!openMseedOutput(state.mseed, mseedPath, state.networkCode, state.header.station,
                         state.header.startTime)) {
        reportMseedError(state.mseed);
        return kStepFailed;
    }
    return kStepSucceeded;
}

int writeChannelTraces(ConverterState& state, const std::string& inputPath) {
    struct stat info {};
    state.input = openInput(inputPath, info);
    if (!state.input.valid()) {
        std::printf("ERROR: Unable to open: %s\n", inputPath.c_str());
        return kStepFailed;
    }
    const int fd = state.input.get();
    auto length = static_cast<int64_t>(info.st_size);
    if (tooShort(length, inputPath) || tooLarge(length, inputPath)) return kStepFailed;
    const int64_t frames = frameCount(length);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    prepareTraceStruct(state, frames);
    if (state.verbose) {
        std::printf("Sample rate: %.2f sps\n", kSampleRate);
        std::printf("Record length: %.2f seconds\n", static_cast<double>(frames) / kSampleRate);
        if (state.showStartTime) {
            double localTimeDiff = suds::loadI16(state.buffer.body, 20);
            std::printf("IST: %s\n",
                        sudstime::formatTime(localTimeDiff + state.header.startTime, 4).c_str());
        }
    }

    if (::lseek(fd, 0, SEEK_SET) != 0 || ::lseek(fd, kHeaderSize, SEEK_SET) != kHeaderSize) {
        std::printf("ERROR: Inputfile: Unable to seek record: %li\n",
                    static_cast<long>(kHeaderSize));
        return kStepFailed;
    }

    SudsTraceLayout layout;
    layout.frames = frames;
    if (!beginSudsTraces(state, layout)) return kStepFailed;

    const int64_t blockFrames = std::min<int64_t>(std::max<int64_t>(frames, 1), kFramesPerBlock);
    std::vector<uint8_t> in(static_cast<std::size_t>(blockFrames * kFrameSize));
    SplitBlock blocks[2];
    for (SplitBlock& block : blocks)
        block.bytes.resize(static_cast<std::size_t>(blockFrames * 2 * kChannels));

    // The SUDS writer, and with a miniSEED file one packer per channel that also writes its
    // channel's records.
    MseedOutput& mseed = state.mseed;
    const bool withMseed = isOpen(mseed);
    const int handle = state.outputHandle;
    BlockWorker sudsWriter;
    sudsWriter.blocks = blocks;
    sudsWriter.work = [&](const SplitBlock& block, int) {
        return writeSudsBlock(handle, layout, block);
    };
    std::array<BlockWorker, kChannels> packers;
    startWorker(sudsWriter);
    if (withMseed) {
        for (int c = 0; c < kChannels; ++c) {
            packers[c].blocks = blocks;
            packers[c].work = [&mseed, c](const SplitBlock& block, int) {
                return packMseedChannel(mseed, c, block.channel(c), block.frames, false);
            };
            startWorker(packers[c]);
        }
    }

    int next = 0;
    bool shortRead = false;
    bool sudsFailed = false;
    bool mseedFailed = false;
    for (int64_t done = 0; done < frames && !shortRead;) {
        int64_t want = std::min(blockFrames, frames - done);
        int64_t got = readFully(fd, in.data(), want * kFrameSize);
        int64_t whole = got < 0 ? 0 : got / kFrameSize;
        shortRead = whole < want;
        // Every worker is busy with the other block at most, so this one is free to fill.
        SplitBlock& block = blocks[next];
        block.firstFrame = done;
        block.frames = whole;
        uint8_t* out = block.bytes.data();
        demultiplex(in.data(), whole, out, out + 2 * whole, out + 4 * whole);
        // Samples of the frames read in full go out before a short read is reported.
        if (whole > 0) {
            sudsFailed = !submitBlock(sudsWriter, next);
            if (withMseed && !sudsFailed) {
                for (BlockWorker& packer : packers)
                    mseedFailed = !submitBlock(packer, next) || mseedFailed;
            }
            if (sudsFailed || mseedFailed) break;
        }
        next ^= 1;
        done += whole;
    }
    sudsFailed = !stopWorker(sudsWriter) || sudsFailed;
    if (withMseed) {
        for (BlockWorker& packer : packers) mseedFailed = !stopWorker(packer) || mseedFailed;
    }
    if (sudsFailed) {
        reportSudsError();
        return kStepFailed;
    }
    if (withMseed && !mseedFailed && !shortRead) {
        // The samples not yet in a full record go into a last record per channel.
        for (int c = 0; c < kChannels && !mseedFailed; ++c)
            mseedFailed = !packMseedChannel(mseed, c, nullptr, 0, true);
    }
    if (mseedFailed) {
        if (mseed.error.empty()) {
            std::fprintf(stderr, "ERROR: Unable to pack miniSEED records: %s\n",
                         mseed.path.c_str());
        } else {
            reportMseedError(mseed);
        }
        return kStepFailed;
    }
    if (shortRead) {
        std::printf("ERROR: Unable to read: Input file\n");
        return kStepFailed;
    }
    if (!finishSudsTraces(state, layout)) return kStepFailed;
    if (state.verbose) std::printf("\n\n");
    if (withMseed && state.verbose) {
        std::printf("miniSEED file: %s, %lld records\n\n", mseed.path.c_str(),
                    static_cast<long long>(mseed.recordCount));
    }
    return kStepSucceeded;
}

}  // namespace torval
