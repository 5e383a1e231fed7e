/*
 * Packs synthetic sample blocks into miniSEED records and checks them in two ways: by the fields
 * packBlock fills in each Record, and by decoding the joined bytes again. Both views must agree on
 * times, counts and samples. The cases cover a block spread over several records, a split at
 * midnight, the folding of sequence numbers and a block that is refused.
 */
#include "station/mseed/record_packer.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cmath>

#include "station/common/timed_block.h"
#include "station_records.h"

namespace orvex::station {
namespace {

using test::DecodedRecord;
using test::decodeRecords;

constexpr int64_t kMidnight = 1'766'620'800'000'000;  // 2025-12-25 00:00:00 UTC

// Sample i is a sine plus a repeatable ripple from -30 to 30, so an amplitude of 32000 stays
// within 16 bits. With that amplitude sample 1 is 1599.3 + 50 - 30, rounded to 1619. The remainder
// becomes a double before 30 is taken off; in size_t the subtraction would wrap below zero.
TimedBlock sineBlock(int64_t start, size_t count, double rate, int amplitude) {
    TimedBlock block;
    block.stream = StreamId{"XX", "ORVX", "", "EHZ"};
    block.startMicros = start;
    block.sampleRate = rate;
    for (size_t i = 0; i < count; ++i)
        block.samples.push_back(
            static_cast<int32_t>(std::lround(amplitude * std::sin(0.05 * static_cast<double>(i)) +
                                             static_cast<double>((i * 7919) % 61) - 30)));
    return block;
}

// Keeps the order of the records, so that decoded record i can be compared with records[i].
std::vector<uint8_t> concatenate(const std::vector<Record>& records) {
    std::vector<uint8_t> bytes;
    for (const Record& r : records) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    return bytes;
}

TEST(RecordPacker, EverySampleComesBackWithItsTimeInSteim2Records) {
    // Large 16-bit swings need wide Steim differences; a block of several records.
    const int64_t start = kMidnight - 3'600'000'000LL + 123'457;
    // 5000 samples at 200 a second last 25 s from shortly after 23:00, so midnight plays no part
    // and the block splits only because its records are full.
    TimedBlock block = sineBlock(start, 5000, 200, 32000);
    std::vector<Record> records;
    std::string error;
    ASSERT_TRUE(packBlock(block, 41, records, error)) << error;
    ASSERT_GT(records.size(), 1u);

    std::vector<DecodedRecord> decoded = decodeRecords(concatenate(records));
    // Must stop the test on a mismatch, because the loop indexes records by the decoded count.
    ASSERT_EQ(decoded.size(), records.size());
    std::vector<int32_t> samples;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const DecodedRecord& d = decoded[i];
        EXPECT_EQ(d.length, 512);
        EXPECT_EQ(d.encoding, DE_STEIM2);
        EXPECT_EQ(d.network + "." + d.station + "." + d.location + "." + d.channel, "XX.ORVX..EHZ");
        EXPECT_EQ(d.sampleRate, 200);
        // Each record starts at its first sample's place on the timeline, to the microsecond.
        EXPECT_EQ(d.startMicros, sampleMicros(start, 200, samples.size())) << "record " << i;
        // The header number is one above the Record's own, which counts on from the 41 passed in:
        // the first record has 41 and its header 42.
        EXPECT_EQ(d.sequence, static_cast<int>(42 + i));
        EXPECT_EQ(records[i].sequence, 41 + i);
        EXPECT_EQ(records[i].startMicros, d.startMicros);
        EXPECT_EQ(records[i].sampleCount, static_cast<int>(d.samples.size()));
        // The end is the time of the last sample, not one period later, hence the - 1.
        EXPECT_EQ(records[i].endMicros,
                  sampleMicros(start, 200, samples.size() + d.samples.size() - 1));
        // Appended last, because the checks above use samples.size() as the index of this record's
        // first sample.
        samples.insert(samples.end(), d.samples.begin(), d.samples.end());
    }
    EXPECT_EQ(samples, block.samples);
}

TEST(RecordPacker, RecordsSplitAtMidnightUtc) {
    // 2 s of samples around midnight, the 200th sample exactly on it.
    TimedBlock block = sineBlock(kMidnight - 1'000'000, 400, 200, 1500);
    std::vector<Record> records;
    std::string error;
    ASSERT_TRUE(packBlock(block, 0, records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    // Samples 0 to 199 come before midnight; sample 200, counted from 0, falls on it and opens the
    // second record. The first record therefore ends one 5,000 µs period earlier.
    EXPECT_EQ(records[0].sampleCount, 200);
    EXPECT_EQ(records[0].endMicros, kMidnight - 5'000);
    EXPECT_EQ(records[1].startMicros, kMidnight);
    std::vector<DecodedRecord> decoded = decodeRecords(concatenate(records));
    ASSERT_EQ(decoded.size(), 2u);
    std::vector<int32_t> samples = decoded[0].samples;
    samples.insert(samples.end(), decoded[1].samples.begin(), decoded[1].samples.end());
    EXPECT_EQ(samples, block.samples);
}

TEST(RecordPacker, HeaderSequenceNumbersFoldIntoSixDigits) {
    // The expected header is the sequence modulo 999,999, plus 1, so 0 is not used: 999,998 gives
    // 999,999 and 999,999 gives 1. The last case, 3 x 999,999, would give 999,998 if the fold were
    // at 1,000,000.
    struct Case {
        uint64_t sequence;
        int header;
    } cases[] = {{0, 1}, {1, 2}, {999'998, 999'999}, {999'999, 1}, {2'999'997, 1}};
    for (const Case& c : cases) EXPECT_EQ(headerSequence(c.sequence), c.header) << c.sequence;

    // The records of one block count on across the fold.
    std::vector<Record> records;
    std::string error;
    ASSERT_TRUE(packBlock(sineBlock(kMidnight, 3000, 200, 30000), 999'998, records, error));
    // Two records are needed to see both sides of the fold: sequence 999,998 and the one after it.
    ASSERT_GE(records.size(), 2u);
    std::vector<DecodedRecord> decoded = decodeRecords(concatenate(records));
    EXPECT_EQ(decoded[0].sequence, 999'999);
    EXPECT_EQ(decoded[1].sequence, 1);
}

TEST(RecordPacker, RefusesABlockWithoutRate) {
    std::vector<Record> records;
    std::string error;
    EXPECT_FALSE(packBlock(sineBlock(kMidnight, 10, 0, 10), 0, records, error));
    // The error must name the stream; its empty location code leaves two underscores in a row.
    EXPECT_NE(error.find("XX_ORVX__EHZ"), std::string::npos) << error;
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace orvex::station
