/*
 * Turns one block of placed samples into finished miniSEED records by filling a libmseed record
 * structure and letting msr_pack cut it up. packBlock splits the block at UTC midnights and hands
 * each part to packPart, which packs it, reads every record back through describeRecord and
 * appends it to the caller's vector. One sequence counter runs by reference through all the parts,
 * so numbering continues across midnight. packTextRecords follows the same libmseed steps for
 * plain text, but without the blockettes and the reading back.
 */
#include "station/mseed/record_packer.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "station/common/utc_time.h"
#include "station/mseed/record_header.h"

namespace orvex::station {

namespace {

struct PackContext {
    std::vector<std::vector<uint8_t>> records;
};

// libmseed owns the buffer passed in and reuses it, so the bytes are copied out before returning.
void collectRecord(char* record, int length, void* data) {
    auto* context = static_cast<PackContext*>(data);
    auto* bytes = reinterpret_cast<const uint8_t*>(record);
    context->records.emplace_back(bytes, bytes + length);
}

// Codes longer than 10 characters are cut, and the cleared last byte keeps the target
// null-terminated.
void copyCode(char (&target)[11], const std::string& code) {
    std::memset(target, 0, sizeof target);
    std::memcpy(target, code.data(), std::min(code.size(), sizeof target - 1));
}

// Packs samples [first, first + count) of `block`, which lie within one UTC day.
bool packPart(const TimedBlock& block, size_t first, size_t count, uint64_t& sequence,
              std::vector<Record>& records, std::string& error) {
    MSRecord* msr = msr_init(nullptr);
    if (msr == nullptr) {
        error = "libmseed could not make a record";
        return false;
    }
    copyCode(msr->network, block.stream.network);
    copyCode(msr->station, block.stream.station);
    copyCode(msr->location, block.stream.location);
    copyCode(msr->channel, block.stream.channel);
    msr->dataquality = 'D';
    msr->starttime = sampleMicros(block.startMicros, block.sampleRate, first);
    msr->samprate = block.sampleRate;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->reclen = kRecordLength;
    // Only the first record's number is set here; msr_pack counts on from it for the others and
    // wraps from 999999 to 1, in step with headerSequence.
    msr->sequence_number = headerSequence(sequence);
    // The header's flags and time correction (libmseed frees the header with the record).
    msr->fsdh = static_cast<fsdh_s*>(std::calloc(1, sizeof(fsdh_s)));
    if (msr->fsdh == nullptr) {
        msr_free(&msr);
        error = "libmseed could not make a record";
        return false;
    }
    if (block.clockLocked) msr->fsdh->io_flags |= 0x20;   // clock locked
    if (block.questionable) msr->fsdh->dq_flags |= 0x80;  // time tag questionable
    if (block.correctionMicros != 0) {
        // The correction taken off the times, in 0.0001 s, already applied to the start.
        msr->fsdh->act_flags |= 0x02;
        // The header unit is 100 microseconds with the sign turned: a correctionMicros of 2500 is
        // written as -25.
        msr->fsdh->time_correct =
            static_cast<int32_t>(std::lround(-static_cast<double>(block.correctionMicros) / 100));
    }
    // libmseed keeps a start time to the microsecond only with a blockette 1001.
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    // A negative quality leaves the zero from the memset in place, and values above 100 are
    // written as 100.
    if (block.timingQuality >= 0)
        b1001.timing_qual = static_cast<uint8_t>(std::min(block.timingQuality, 100));
    msr_addblockette(msr, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0);
    // A rate the header's factor and multiplier cannot hold exactly (a measured one) goes into
    // a blockette 100 as well, which readers take before them.
    if (block.sampleRate != std::round(block.sampleRate)) {
        blkt_100_s b100;
        std::memset(&b100, 0, sizeof b100);
        b100.samprate = static_cast<float>(block.sampleRate);
        msr_addblockette(msr, reinterpret_cast<char*>(&b100), sizeof b100, 100, 0);
    }

    // libmseed reads 32-bit integers for sample type 'i', so the part is copied into a vector that
    // must outlive msr_pack.
    std::vector<int32_t> samples(
        block.samples.begin() + static_cast<std::ptrdiff_t>(first),
        block.samples.begin() + static_cast<std::ptrdiff_t>(first + count));
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<int64_t>(samples.size());
    msr->sampletype = 'i';

    PackContext context;
    int64_t packed = 0;
    int made = msr_pack(msr, collectRecord, &context, &packed, 1, 0);
    // msr_free would otherwise free the vector's memory, so the pointer is cleared before the
    // error check can return.
    msr->datasamples = nullptr;  // ours, not libmseed's
    msr_free(&msr);
    // The final partial record is flushed, so a packed count below `count` means failure, not
    // samples left for later.
    if (made < 0 || packed != static_cast<int64_t>(count)) {
        error = "libmseed could not pack " + std::to_string(count) + " samples of " +
                streamText(block.stream);
        return false;
    }
    for (auto& bytes : context.records) {
        Record record;
        if (!describeRecord(bytes.data(), bytes.size(), record)) {
            error = "libmseed packed a record it cannot read back";
            return false;
        }
        // describeRecord has put the folded header number in `sequence`; the full station number
        // replaces it. The bytes are moved only after they have been read.
        record.sequence = sequence++;
        record.bytes = std::move(bytes);
        records.push_back(std::move(record));
    }
    return true;
}

}  // namespace

// The result runs from 1 to 999999: 0 gives 1, 999998 gives 999999, and 999999 gives 1 again.
int headerSequence(uint64_t sequence) {
    return static_cast<int>(sequence % 999'999) + 1;
}

// An empty block succeeds and adds nothing, whatever its rate. When a later part fails, records of
// the earlier parts are already in `records`.
bool packBlock(const TimedBlock& block, uint64_t firstSequence, std::vector<Record>& records,
               std::string& error) {
    if (block.samples.empty()) return true;
    // Written as a negation so that a NaN rate is refused too.
    if (!(block.sampleRate > 0)) {
        error = "a block of " + streamText(block.stream) + " has no sample rate";
        return false;
    }
    uint64_t sequence = firstSequence;
    size_t first = 0;
    while (first < block.samples.size()) {
        // The part ends before the first sample of the next UTC day.
        int64_t t = sampleMicros(block.startMicros, block.sampleRate, first);
        int64_t nextDay = (dayNumber(t) + 1) * kMicrosPerDay;
        // Each part takes at least one sample, so the loop always advances. At 1 sample per second
        // from 23:59:58, samples 0 and 1 form the first part and sample 2, at midnight, starts the
        // next.
        size_t end = first + 1;
        while (end < block.samples.size() &&
               sampleMicros(block.startMicros, block.sampleRate, end) < nextDay)
            ++end;
        if (!packPart(block, first, end - first, sequence, records, error)) return false;
        first = end;
    }
    return true;
}

std::vector<std::string> packTextRecords(const std::string& network, const std::string& station,
                                         const std::string& channel, int64_t startMicros,
                                         const std::string& text) {
    std::vector<std::string> records;
    MSRecord* msr = msr_init(nullptr);
    if (msr == nullptr) return records;
    copyCode(msr->network, network);
    copyCode(msr->station, station);
    copyCode(msr->channel, channel);
    msr->dataquality = 'D';
    msr->starttime = startMicros;
    // Text has no sample rate; with 0 the start time does not advance from one record to the next.
    msr->samprate = 0;
    msr->reclen = kRecordLength;
    msr->encoding = DE_ASCII;
    msr->byteorder = 1;
    msr->sequence_number = 1;
    // datasamples needs a writable pointer, which the const `text` cannot give.
    std::string body = text;
    msr->datasamples = body.data();
    msr->numsamples = static_cast<int64_t>(body.size());
    msr->sampletype = 'a';
    int64_t packed = 0;
    msr_pack(
        msr,
        [](char* record, int length, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(record, length);
        },
        &records, &packed, 1, 0);
    msr->datasamples = nullptr;  // ours, not libmseed's
    msr_free(&msr);
    return records;
}

}  // namespace orvex::station
