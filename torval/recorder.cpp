/*
 * Reads a recorder file in two separate openings: readRecorderHeader checks and parses the header
 * into the state, and writeChannelTraces splits the frames into per-channel blocks and writes the
 * traces. Between the two, openMseedFile may add a miniSEED output. In the second step one loop
 * reads and demultiplexes into a small ring of blocks, and the workers for SUDS and miniSEED take
 * them from there by index. The workers use the caller's buffers in place, so they are all stopped
 * before results are judged or the function returns.
 */
#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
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
    // Two bytes per sample and channel: 1073741823 frames make 2147483646 bytes and pass, one
    // frame more does not.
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
    state.frames = 0;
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
        // Tested before the length check, so that a SUDS file shorter than a recorder header is
        // still named for what it is.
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
    state.frames = frameCount(length);
    if (parsed.dateRejected) {
        std::string reason = parsed.rejection;
        // The parser's text may carry its own "ERROR: " (7 characters), which would read oddly
        // inside a warning.
        if (reason.rfind("ERROR: ", 0) == 0) reason.erase(0, 7);
        std::fprintf(stderr,
                     "WARNING: %s in the start date (header line 3) of %s; start time set to "
                     "0.0\n",
                     reason.c_str(), inputPath.c_str());
    }
    // A rejected date is only warned about; the conversion goes on.
    return kStepSucceeded;
}

// Must follow readRecorderHeader, whose station and start time it uses, and precede
// writeChannelTraces, which starts the packers only if this output is open.
void openMseedFile(ConverterState& state, const std::string& mseedPath, UniqueFd file) {
    openMseedOutput(state.mseed, std::move(file), mseedPath, state.networkCode,
                    state.header.station, state.header.startTime);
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
    // The file was opened anew and may have changed since its header was read, so the limits are
    // checked again and the frame count is taken from this descriptor.
    if (tooShort(length, inputPath) || tooLarge(length, inputPath)) return kStepFailed;
    const int64_t frames = frameCount(length);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Comes before the verbose output, which reads the time difference back from the structure
    // body in state.buffer.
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

    // The SUDS writer, and with a miniSEED file a packer per channel and block in flight,
    // each of which also writes its records. Block k goes to the SUDS writer and to the
    // packers of set k % kMseedBlocksInFlight.
    MseedOutput& mseed = state.mseed;
    const bool withMseed = isOpen(mseed);
    const int handle = state.outputHandle;

    // The block being filled must be free: with the SUDS writer alone that holds for two
    // blocks (the writer works on the other one at most); with the packers, each set of which
    // may still work on the block before the last, one more.
    const int64_t blockFrames = std::min<int64_t>(std::max<int64_t>(frames, 1), kFramesPerBlock);
    const int64_t readFrames = std::min(blockFrames, kFramesPerRead);
    std::vector<uint8_t> in(static_cast<std::size_t>(readFrames * kFrameSize));
    std::vector<SplitBlock> blocks(withMseed ? kMseedBlocksInFlight + 1 : 2);
    for (SplitBlock& block : blocks)
        block.bytes.resize(static_cast<std::size_t>(blockFrames * 2 * kChannels));

    BlockWorker sudsWriter;
    sudsWriter.blocks = blocks.data();
    sudsWriter.work = [&](const SplitBlock& block, int) {
        return writeSudsBlock(handle, layout, block);
    };
    // One worker per channel in each set. Blocks k and k + kMseedBlocksInFlight of a channel go to
    // the same worker, which keeps packMseedBlock's rule that the earlier one is packed before the
    // later one reuses its record buffer.
    std::array<std::array<BlockWorker, kChannels>, kMseedBlocksInFlight> packers;
    startWorker(sudsWriter);
    if (withMseed) {
        for (auto& set : packers) {
            for (int c = 0; c < kChannels; ++c) {
                set[c].blocks = blocks.data();
                // The channel number is captured by value, because the loop variable changes while
                // the worker is still using it.
                set[c].work = [&mseed, c](const SplitBlock& block, int) {
                    return packMseedBlock(mseed, c, block.number, block.firstFrame,
                                          block.channel(c), block.frames);
                };
                startWorker(set[c]);
            }
        }
    }

    // `next` is the slot in the ring and `number` the block's count in the file. With miniSEED
    // there are three slots and two packer sets, so block 5 sits in slot 2 and goes to set 1.
    int next = 0;
    int64_t number = 0;
    bool shortRead = false;
    bool sudsFailed = false;
    bool mseedFailed = false;
    for (int64_t done = 0; done < frames && !shortRead;) {
        const int64_t want = std::min(blockFrames, frames - done);
        SplitBlock& block = blocks[static_cast<std::size_t>(next)];
        block.number = number;
        block.firstFrame = done;
        // The stride takes the frames wanted and `frames` below the frames read; they differ only
        // when the input ends early.
        block.stride = want;
        int64_t whole = 0;
        while (whole < want && !shortRead) {
            const int64_t piece = std::min(readFrames, want - whole);
            int64_t got = readFully(fd, in.data(), piece * kFrameSize);
            // A failed read counts as no frames, and the bytes of an incomplete last frame are
            // dropped. Either way fewer frames than asked for end both loops.
            int64_t read = got < 0 ? 0 : got / kFrameSize;
            shortRead = read < piece;
            demultiplex(in.data(), read, block.channel(0) + 2 * whole, block.channel(1) + 2 * whole,
                        block.channel(2) + 2 * whole);
            whole += read;
        }
        block.frames = whole;
        // Samples of the frames read in full go out before a short read is reported.
        if (whole > 0) {
            sudsFailed = !submitBlock(sudsWriter, next);
            // A block goes to all three packers or to none. The writes take turns by block and
            // channel, so a channel left out would keep the others waiting for a turn that never
            // comes.
            if (withMseed && !sudsFailed) {
                for (BlockWorker& packer : packers[number % kMseedBlocksInFlight])
                    mseedFailed = !submitBlock(packer, next) || mseedFailed;
            }
            if (sudsFailed || mseedFailed) break;
            ++number;
            next = (next + 1) % static_cast<int>(blocks.size());
        }
        done += whole;
    }
    // The stop comes first here and below, so that an earlier failure does not short-circuit it
    // and leave a worker running on blocks about to be destroyed.
    sudsFailed = !stopWorker(sudsWriter) || sudsFailed;
    if (withMseed) {
        for (auto& set : packers)
            for (BlockWorker& packer : set) mseedFailed = !stopWorker(packer) || mseedFailed;
    }
    // Output failures are reported ahead of a short read, and just one message is given.
    if (sudsFailed) {
        reportSudsError();
        return kStepFailed;
    }
    if (mseedFailed) {
        // Only a failed write leaves a message in `mseed.error`; when it is empty, the packing
        // itself failed.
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
    // Reached only when the workers have stopped and every frame has been read and handed over.
    if (!finishSudsTraces(state, layout)) return kStepFailed;
    if (state.verbose) std::printf("\n\n");
    if (withMseed && state.verbose) {
        std::printf("miniSEED file: %s, %lld records\n\n", mseed.path.c_str(),
                    static_cast<long long>(mseed.recordCount));
    }
    return kStepSucceeded;
}

}  // namespace torval
