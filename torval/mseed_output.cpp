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
#include <utility>

namespace torval {

namespace {

// Samples converted to 32-bit values and packed at a time. With the samples mst_pack keeps
// back (up to a record's worth) the channel's buffer stays below the allocator's mmap
// threshold, so its growing and shrinking does not map and unmap pages every time.
constexpr int64_t kPackPiece = 16384;
constexpr flag kBigEndian = 1;
constexpr int64_t kSamplesPerSecond = 200;
// A 4096-byte Steim-2 record holds at least this many samples of 16-bit values (differences
// of up to 17 bits, one per 32-bit word): room reserved for a block's records. Should fewer
// fit, the buffer just grows.
constexpr int64_t kMinSamplesPerRecord = 900;
static_assert(kSamplesPerSecond == kSampleRate && HPTMODULUS % kSamplesPerSecond == 0);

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

bool mseedStationCode(const std::string& station, std::string& code) {
    std::string bare = trimmed(station);
    if (bare.empty() || bare.size() > 5) return false;
    for (char c : bare) {
        auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7F || std::isalnum(byte) == 0) return false;
    }
    code = bare;
    return true;
}

double mseedLastSampleTime(double startTime, int64_t frames) {
    return startTime + static_cast<double>(std::max<int64_t>(frames - 1, 0)) / kSamplesPerSecond;
}

bool mseedTimesFit(double startTime, int64_t frames) {
    // Days from 1970-01-01 to 1900-01-01 and to 2101-01-01.
    constexpr double kFirst = -25567.0 * 86400.0;
    constexpr double kEnd = 47847.0 * 86400.0;
    return std::isfinite(startTime) && startTime >= kFirst &&
           mseedLastSampleTime(startTime, frames) < kEnd;
}

void openMseedOutput(MseedOutput& output, UniqueFd file, const std::string& path,
                     const std::string& network, const std::string& station, double startTime) {
    closeMseedOutput(output);
    output.path = path;
    output.network = network;
    output.station = trimmed(station);
    output.startTime = static_cast<hptime_t>(std::llround(startTime * HPTMODULUS));
    output.error.clear();
    output.fd = std::move(file);
    primePacking();
}

bool syncMseedOutput(MseedOutput& output) {
    if (::fsync(output.fd.get()) != 0) return fail(output, "Write error");
    return true;
}

namespace {

// A libmseed trace, freed with its sample buffer and stream state.
struct TraceOwner {
    MSTrace* trace = mst_init(nullptr);
    TraceOwner() = default;
    TraceOwner(const TraceOwner&) = delete;
    TraceOwner& operator=(const TraceOwner&) = delete;
    ~TraceOwner() {
        if (trace != nullptr) mst_free(&trace);
    }
};

bool packSamples(MSTrace* trace, std::vector<char>& records, const uint8_t* samples,
                 int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t piece = std::min(kPackPiece, count - done);
        // mst_pack keeps the samples it could not pack yet at the front of the buffer, and
        // shrinks the buffer to them.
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
        // The block's last piece also packs the rest, into a last, shorter record.
        int64_t packed = 0;
        if (mst_pack(trace, appendRecord, &records, kMseedRecordLength, DE_STEIM2, kBigEndian,
                     &packed, done == count ? 1 : 0, 0, nullptr) < 0)
            return false;
    }
    return true;
}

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

// Each record's sequence number (six digits at its start) continues the channel's count,
// 1 to 999999 and round again.
void numberRecords(std::vector<char>& records, int32_t& next) {
    for (std::size_t at = 0; at + kMseedRecordLength <= records.size(); at += kMseedRecordLength) {
        if (next < 1 || next > 999999) next = 1;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06d", static_cast<int>(next++));
        std::memcpy(records.data() + at, digits, 6);
    }
}

}  // namespace

bool packMseedBlock(MseedOutput& output, int channel, int64_t block, int64_t firstFrame,
                    const uint8_t* samples, int64_t count) {
    std::vector<char>& records = output.records[block % kMseedBlocksInFlight][channel];
    // Room for the block's records from the start, so that the buffer is not copied as it
    // grows; only the pages written to take memory.
    records.clear();
    records.reserve(
        static_cast<std::size_t>((count / kMinSamplesPerRecord + 2) * kMseedRecordLength));
    bool ok = true;
    {
        TraceOwner owner;
        MSTrace* trace = owner.trace;
        ok = trace != nullptr;
        if (ok) {
            copyCode(trace->network, output.network);
            copyCode(trace->station, output.station);
            copyCode(trace->channel, kMseedChannelCodes[channel]);
            trace->location[0] = '\0';
            trace->dataquality = 'D';
            trace->samprate = kSampleRate;
            // 5000 microseconds per sample: exact.
            trace->starttime = output.startTime +
                               static_cast<hptime_t>(firstFrame * HPTMODULUS / kSamplesPerSecond);
            trace->sampletype = 'i';
            ok = packSamples(trace, records, samples, count);
        }
    }

    const int64_t myTurn = block * kChannels + channel;
    std::unique_lock<std::mutex> guard(output.turnLock);
    output.turnChanged.wait(guard, [&] { return output.abandoned || output.turn == myTurn; });
    if (output.abandoned) return false;
    if (ok) {
        // The turn is this call's alone until it is passed on.
        guard.unlock();
        numberRecords(records, output.nextSequence[channel]);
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
    for (auto& block : output.records)
        for (auto& records : block) records = {};
    for (int32_t& next : output.nextSequence) next = 1;
    output.fd.reset();
    output.turn = 0;
    output.abandoned = false;
    output.recordCount = 0;
}

}  // namespace torval
