// The fast header reader against libmseed's reading of the same records.
#include "station/mseed/record_header.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <string>
#include <vector>

#include "station_records.h"

namespace orvex::station::test {
namespace {

// The archive scan reads headers itself; libmseed is the reference.
TEST(HttpFdsn, RecordHeadersReadAsLibmseedReadsThem) {
    // A start at 23:59:59.99 with 100 samples a second puts the second sample exactly on midnight.
    // At 0.1 a second the period is 10 s, so 360 samples after 23:00 on 31 December the time
    // enters a new year, from day 366 of a leap year.
    struct {
        double rate;
        std::string start;
        int byteOrder;
    } cases[] = {
        {100, "2026-03-01T23:59:59.99", 1},
        {3, "2026-03-01T10:00:00.123457", 1},  // microseconds in blockette 1001
        {0.1, "2024-12-31T23:00:00", 1},
        {200, "2026-03-01T00:00:00.000005", 0},  // little-endian
    };
    for (const auto& c : cases) {
        for (const Record& r : packRecords("IU", "ANMO", "00", "BHZ", c.rate, micros(c.start), 0,
                                           4000, sampleValue, c.byteOrder)) {
            RecordHeader h;
            ASSERT_TRUE(readRecordHeader(r.bytes.data(), r.bytes.size(), h)) << c.start;
            // msr_unpack takes a non-const buffer, so libmseed gets its own copy and cannot
            // disturb the bytes under test.
            std::vector<uint8_t> copy = r.bytes;
            MSRecord* msr = nullptr;
            ASSERT_EQ(msr_unpack(reinterpret_cast<char*>(copy.data()), 512, &msr, 0, 0),
                      MS_NOERROR);
            EXPECT_EQ(h.startMicros, msr_starttime(msr)) << c.start;
            EXPECT_EQ(h.endMicros, msr_endtime(msr)) << c.start;
            // Compared exactly, without tolerance: a rate that differs in its last bit fails.
            EXPECT_EQ(h.sampleRate, msr_samprate(msr)) << c.start;
            EXPECT_EQ(h.sampleCount, msr->samplecnt);
            EXPECT_EQ(streamText(h.id), "IU_ANMO_00_BHZ");
            msr_free(&msr);
        }
    }
    // A full 512 bytes, so the refusal has to come from the content and not from a short buffer.
    std::vector<uint8_t> junk(512, 'x');
    RecordHeader h;
    EXPECT_FALSE(readRecordHeader(junk.data(), junk.size(), h));
}

}  // namespace
}  // namespace orvex::station::test
