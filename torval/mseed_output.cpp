#include "mseed_output.h"

#include <fcntl.h>
#include <libmseed.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace torval {

namespace {

// Samples converted to 32-bit values and packed at a time. With the samples mst_pack keeps
// back (up to a record's worth) the channel's buffer stays below the allocator's mmap
// threshold, so its growing and shrinking does not map and unmap pages every time.
constexpr int64_t kPackPiece = 16384;
constexpr flag kBigEndian = 1;

void appendRecord(char* record, int length, void* slot) {
    auto* records = static_cast<std::vector<char>*>(slot);
    records->insert(records->end(), record, record + length);
}

void discardRecord(char*, int, void*) {}

// libmseed reads its byte-order overrides from the environment into process-wide variables
// on its first pack. One small pack done once, before any packing thread runs, keeps the
// threads from racing on them.
void primePacking() {
    static std::once_flag once;
    std::call_once(once, [] {
        MSRecord* record = msr_init(nullptr);
        if (record == nullptr) return;
        int32_t sample = 0;
        std::strcpy(record->network, "XX");
        std::strcpy(record->station, "X");
        std::strcpy(record->channel, "X");
        record->samprate = 1.0;
        record->datasamples = &sample;
        record->numsamples = 1;
        record->sampletype = 'i';
        record->encoding = DE_STEIM2;
        record->byteorder = kBigEndian;
        record->reclen = kMseedRecordLength;
        int64_t packed = 0;
        msr_pack(record, discardRecord, nullptr, &packed, 1, 0);
        record->datasamples = nullptr;
        msr_free(&record);
    });
}

void copyCode(char (&field)[11], const std::string& code) {
    std::size_t length = std::min(code.size(), sizeof field - 1);
    std::memcpy(field, code.data(), length);
    field[length] = '\0';
}

// Without the blanks and line end around it.
std::string trimmed(const std::string& text) {
    constexpr const char* kBlanks = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The message of a failed system call on the file, in the form the SUDS layer uses. Built
// here rather than in the SUDS layer's message text, which the SUDS writer thread may be
// filling at the same time.
bool fail(MseedOutput& output, const char* what) {
    output.error = std::string("ERROR: ") + what + ": " + output.path + "\n       " +
                   std::strerror(errno) + "\n";
    return false;
}

}  // namespace

MseedOutput::~MseedOutput() {
    closeMseedOutput(*this);
}

bool isOpen(const MseedOutput& output) {
    return output.fd.valid();
}

bool parseNetworkCode(const std::string& text, std::string& code) {
    if (text.empty() || text.size() > 2) return false;
    std::string upper;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7F || std::isalnum(byte) == 0) return false;
        upper += static_cast<char>(std::toupper(byte));
    }
    code = upper;
    return true;
}

bool openMseedOutput(MseedOutput& output, const std::string& path, const std::string& network,
                     const std::string& station, double startTime) {
    closeMseedOutput(output);
    output.path = path;
    output.recordCount = 0;
    output.error.clear();
    output.fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.fd.valid()) return fail(output, "Unable to open file");
    primePacking();
    const std::string stationCode = trimmed(station);
    const auto start = static_cast<hptime_t>(std::llround(startTime * HPTMODULUS));
    for (int c = 0; c < kChannels; ++c) {
        MSTrace* trace = mst_init(nullptr);
        MSRecord* record = msr_init(nullptr);
        output.traces[c] = trace;
        output.templates[c] = record;
        if (trace == nullptr || record == nullptr) {
            output.error = "ERROR: Out of memory for the miniSEED output: " + path;
            closeMseedOutput(output);
            return false;
        }
        copyCode(trace->network, network);
        copyCode(trace->station, stationCode);
        copyCode(trace->channel, kMseedChannelCodes[c]);
        trace->location[0] = '\0';
        trace->dataquality = 'D';
        trace->samprate = kSampleRate;
        trace->starttime = start;
        trace->sampletype = 'i';
        // The template carries the record sequence numbers from one pack to the next.
        copyCode(record->network, network);
        copyCode(record->station, stationCode);
        copyCode(record->channel, kMseedChannelCodes[c]);
        record->location[0] = '\0';
        record->dataquality = 'D';
        record->sequence_number = 1;
    }
    return true;
}

namespace {

bool writeAll(MseedOutput& output, const std::vector<char>& records) {
    std::size_t done = 0;
    while (done < records.size()) {
        ssize_t put = ::write(output.fd.get(), records.data() + done, records.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return fail(output, "Write error");
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool packSamples(MseedOutput& output, int channel, const uint8_t* samples, int64_t count,
                 bool flush) {
    MSTrace* trace = output.traces[channel];
    std::vector<char>& records = output.records[channel];
    int64_t done = 0;
    do {
        const int64_t piece = std::min(kPackPiece, count - done);
        if (piece > 0) {
            // mst_pack keeps the samples it could not pack yet at the front of the buffer,
            // and shrinks the buffer to them.
            void* grown = std::realloc(trace->datasamples,
                                       static_cast<std::size_t>((trace->numsamples + piece) * 4));
            if (grown == nullptr) return false;
            trace->datasamples = grown;
            auto* values = static_cast<int32_t*>(grown) + trace->numsamples;
            const uint8_t* from = samples + 2 * done;
            for (int64_t i = 0; i < piece; ++i) {
                uint16_t word = 0;
                std::memcpy(&word, from + 2 * i, 2);
                if constexpr (std::endian::native == std::endian::big)
                    word = static_cast<uint16_t>(word << 8 | word >> 8);
                values[i] = static_cast<int16_t>(word);
            }
            trace->numsamples += piece;
            trace->samplecnt += piece;
            done += piece;
        }
        const bool last = flush && done == count;
        int64_t packed = 0;
        if (trace->numsamples > 0 &&
            mst_pack(trace, appendRecord, &records, kMseedRecordLength, DE_STEIM2, kBigEndian,
                     &packed, last ? 1 : 0, 0, output.templates[channel]) < 0)
            return false;
    } while (done < count);
    return true;
}

}  // namespace

bool packMseedChannel(MseedOutput& output, int channel, const uint8_t* samples, int64_t count,
                      bool flush) {
    const bool packed = packSamples(output, channel, samples, count, flush);
    const int64_t myTurn = output.packs[channel]++ * kChannels + channel;

    std::unique_lock<std::mutex> guard(output.turnLock);
    output.turnChanged.wait(guard, [&] { return output.abandoned || output.turn == myTurn; });
    if (output.abandoned) return false;
    bool ok = packed;
    if (ok) {
        // The turn is this channel's alone until it is passed on.
        guard.unlock();
        std::vector<char>& records = output.records[channel];
        ok = writeAll(output, records);
        if (ok) output.recordCount += static_cast<int64_t>(records.size() / kMseedRecordLength);
        records.clear();
        guard.lock();
    }
    if (ok) {
        ++output.turn;
    } else {
        output.abandoned = true;
    }
    output.turnChanged.notify_all();
    return ok;
}

void closeMseedOutput(MseedOutput& output) {
    for (int c = 0; c < kChannels; ++c) {
        if (output.traces[c] != nullptr) mst_free(&output.traces[c]);
        if (output.templates[c] != nullptr) {
            output.templates[c]->datasamples = nullptr;  // the trace's buffer, freed with it
            msr_free(&output.templates[c]);
        }
        output.traces[c] = nullptr;
        output.templates[c] = nullptr;
        output.records[c] = {};
        output.packs[c] = 0;
    }
    output.fd.reset();
    output.turn = 0;
    output.abandoned = false;
}

}  // namespace torval
