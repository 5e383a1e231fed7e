/*
 * Builds miniSEED test records with libmseed and decodes record bytes back into samples, so that
 * tests can compare what went in with what came out. One packer makes a single record from a ramp,
 * the other cuts a longer series into as many records as it needs; both give a Record whose bytes
 * come with their stream, start, end, count and rate. Records can then be appended to an archive
 * tree. The decoders run the other way: one parses a single record, the others walk a buffer in
 * 512-byte steps. Times are integer microseconds throughout.
 */
#include "station_records.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "station/archive/sds_layout.h"
#include "station/fdsn/fdsn_request.h"
#include "station/mseed/record_header.h"

namespace orvex::station::test {

namespace {

// Packs first, first + 1, ... into one 512-byte Steim-2 record. Neighbouring samples differ by
// one, which Steim-2 stores compactly, but `count` must still be small enough for a single record.
// The descriptive fields of the result come from the arguments, not from the packed header.
Record packRamp(const std::string& network, const std::string& station, const std::string& location,
                const std::string& channel, int64_t startMicros, double rate, int32_t first,
                int count, bool rateBlockette) {
    std::vector<int32_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = first + i;
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", network.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", station.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", location.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", channel.c_str());
    msr->dataquality = 'D';
    msr->starttime = startMicros;
    msr->samprate = rate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sequence_number = 1;
    msr->datasamples = samples.data();
    msr->numsamples = count;
    msr->sampletype = 'i';
    // The fixed header stores the rate as two 16-bit integers and cannot hold every value exactly;
    // blockette 100 adds it as a float.
    if (rateBlockette) {
        blkt_100_s b100;
        std::memset(&b100, 0, sizeof b100);
        b100.samprate = static_cast<float>(rate);
        msr_addblockette(msr, reinterpret_cast<char*>(&b100), sizeof b100, 100, 0);
    }
    std::vector<std::vector<uint8_t>> packed;
    int64_t done = 0;
    // The 1 asks for a flush: without it a ramp too short to fill the record would produce no
    // record at all.
    msr_pack(
        msr,
        [](char* rec, int len, void* data) {
            static_cast<std::vector<std::vector<uint8_t>>*>(data)->emplace_back(rec, rec + len);
        },
        &packed, &done, 1, 0);
    // The samples belong to the vector above. msr_free would release them as well, so the pointer
    // is taken away first.
    msr->datasamples = nullptr;
    msr_free(&msr);
    EXPECT_EQ(packed.size(), 1u) << "a test record must fit one 512-byte record";
    Record r;
    r.network = network;
    r.station = station;
    r.location = location;
    r.channel = channel;
    r.startMicros = startMicros;
    r.sampleCount = count;
    r.sampleRate = rate;
    // Time of the last sample, not of the one after it: 100 samples at 200 a second end 99
    // intervals, or 495000 microseconds, after the start.
    r.endMicros = startMicros + static_cast<int64_t>((count - 1) * 1e6 / rate);
    r.bytes = packed.at(0);
    return r;
}

}  // namespace

Record makeRecord(const std::string& network, const std::string& station,
                  const std::string& location, const std::string& channel, int64_t startMicros,
                  double rate, int32_t first, int count) {
    return packRamp(network, station, location, channel, startMicros, rate, first, count, false);
}

Record makeMeasuredRateRecord(const std::string& network, const std::string& station,
                              const std::string& location, const std::string& channel,
                              int64_t startMicros, double rate, int32_t first, int count) {
    return packRamp(network, station, location, channel, startMicros, rate, first, count, true);
}

// Reads the record at the front of `bytes`, its length detected from the data (the 0 argument).
// Bytes that do not parse, including a record cut short, give nullopt. Integer data fills
// `samples` and ASCII data fills `text`; for other sample types both stay empty.
std::optional<ParsedRecord> parseRecord(const std::string& bytes) {
    MSRecord* msr = nullptr;
    // libmseed takes a non-const buffer, so it gets a copy.
    std::string copy = bytes;
    if (msr_parse(copy.data(), static_cast<int>(copy.size()), &msr, 0, 1, 0) != MS_NOERROR) {
        if (msr) msr_free(&msr);
        return std::nullopt;
    }
    ParsedRecord p{msr->network, msr->station, msr->location, msr->channel, msr->starttime, {}, {}};
    if (msr->sampletype == 'i') {
        auto* s = static_cast<int32_t*>(msr->datasamples);
        p.samples.assign(s, s + msr->numsamples);
    } else if (msr->sampletype == 'a') {
        p.text.assign(static_cast<char*>(msr->datasamples), static_cast<size_t>(msr->numsamples));
    }
    msr_free(&msr);
    return p;
}

void declareStation(RecordRing& ring, const std::string& network, const std::string& station) {
    for (const char* channel : {"EHZ", "EHN", "EHE"})
        declareStream(ring, network, station, "", channel);
}

// A sine of 2000 counts plus a sawtooth that climbs 3 a sample and falls back every 1000. Index 1
// gives 62 + 3 = 65. The value depends on the index alone, so a test can work out the expected
// sample at any position.
int32_t sampleValue(int64_t index) {
    return static_cast<int32_t>(std::lround(2000 * std::sin(static_cast<double>(index) * 0.031)) +
                                index % 1000 * 3);
}

namespace {

// Copies each record out during the call, since libmseed reuses its buffer for the next one.
void collect(char* record, int length, void* handlerData) {
    static_cast<std::vector<std::vector<uint8_t>>*>(handlerData)
        ->emplace_back(record, record + length);
}

}  // namespace

// Packs samples firstIndex to firstIndex + count - 1 of a series whose index 0 falls at t0Micros.
// Calls with adjoining index ranges therefore continue one another in both value and time: at 200
// a second, firstIndex 2000 starts 10 s after t0Micros.
std::vector<Record> packRecords(const std::string& network, const std::string& station,
                                const std::string& location, const std::string& channel,
                                double rate, int64_t t0Micros, int64_t firstIndex, int64_t count,
                                int32_t (*value)(int64_t), int byteOrder) {
    // mst_pack moves and reallocates the samples it has packed, so they live in malloc's heap
    // and mst_free releases them.
    auto* samples =
        static_cast<int32_t*>(std::malloc(static_cast<size_t>(count) * sizeof(int32_t)));
    for (int64_t i = 0; i < count; ++i) samples[i] = value(firstIndex + i);
    MSTrace* mst = mst_init(nullptr);
    std::snprintf(mst->network, sizeof mst->network, "%s", network.c_str());
    std::snprintf(mst->station, sizeof mst->station, "%s", station.c_str());
    std::snprintf(mst->location, sizeof mst->location, "%s", location.c_str());
    std::snprintf(mst->channel, sizeof mst->channel, "%s", channel.c_str());
    mst->dataquality = 'D';
    mst->starttime =
        t0Micros + static_cast<int64_t>(std::llround(static_cast<double>(firstIndex) * 1e6 / rate));
    mst->samprate = rate;
    mst->datasamples = samples;
    mst->numsamples = count;
    mst->samplecnt = count;
    mst->sampletype = 'i';
    std::vector<std::vector<uint8_t>> raw;
    int64_t packed = 0;
    // The flush argument of 1 also writes the last, partly filled record, so no samples are left
    // over.
    mst_pack(mst, collect, &raw, 512, DE_STEIM2, static_cast<flag>(byteOrder), &packed, 1, 0,
             nullptr);
    mst_free(&mst);
    std::vector<Record> out;
    for (auto& bytes : raw) {
        RecordHeader h;
        // Each record covers only its own part of the series, so its times and count are read back
        // from its header.
        if (!readRecordHeader(bytes.data(), bytes.size(), h)) throw std::runtime_error("pack");
        Record r;
        r.network = h.id.network;
        r.station = h.id.station;
        r.location = h.id.location;
        r.channel = h.id.channel;
        r.startMicros = h.startMicros;
        r.endMicros = h.endMicros;
        r.sampleCount = h.sampleCount;
        r.sampleRate = h.sampleRate;
        r.bytes = std::move(bytes);
        out.push_back(std::move(r));
    }
    return out;
}

// Appends each record to the file chosen by its start time alone, in the order given. Writing the
// same records twice stores them twice.
void writeArchive(const std::string& root, const std::vector<Record>& records) {
    for (const Record& r : records) {
        const std::filesystem::path path =
            sdsPath(root, {r.network, r.station, r.location, r.channel}, r.startMicros);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(r.bytes.data()),
                   static_cast<std::streamsize>(r.bytes.size()));
    }
}

// Groups the samples by stream, in record order, under keys such as XX_ORVX__EHZ, where an empty
// location leaves two underscores together. Samples must be 32-bit integers. `recordSpans`, when
// given, receives the first and last sample time of each record.
std::map<std::string, std::vector<DecodedSample>> decodeMiniseed(
    const std::string& bytes, std::vector<std::pair<int64_t, int64_t>>* recordSpans) {
    std::map<std::string, std::vector<DecodedSample>> out;
    std::string copy = bytes;
    MSRecord* msr = nullptr;
    for (size_t at = 0; at + 512 <= copy.size(); at += 512) {
        // The same MSRecord is refilled on each pass and freed once after the loop.
        if (msr_unpack(copy.data() + at, 512, &msr, 1, 0) != MS_NOERROR)
            throw std::runtime_error("not a miniSEED record at " + std::to_string(at));
        const std::string key = std::string(msr->network) + "_" + msr->station + "_" +
                                msr->location + "_" + msr->channel;
        const int64_t start = msr_starttime(msr);
        if (recordSpans) recordSpans->emplace_back(start, msr_endtime(msr));
        auto& samples = out[key];
        const auto* values = static_cast<const int32_t*>(msr->datasamples);
        // Each time is worked out from the record's start, so rounding does not build up: at 3 a
        // second the offsets are 0, 333333 and 666667.
        for (int64_t i = 0; i < msr->numsamples; ++i)
            samples.push_back({start + static_cast<int64_t>(std::llround(static_cast<double>(i) *
                                                                         1e6 / msr->samprate)),
                               values[i]});
    }
    if (copy.size() % 512 != 0) throw std::runtime_error("partial record");
    msr_free(&msr);
    return out;
}

int64_t micros(const std::string& fdsnTime) {
    auto t = parseFdsnTime(fdsnTime);
    if (!t) throw std::runtime_error("bad time " + fdsnTime);
    return *t;
}

// Keeps one entry per record with its header fields. Bad input is reported as a test failure, not
// an exception: decoding stops at the first record that does not unpack, and the ones before it
// are returned.
std::vector<DecodedRecord> decodeRecords(const std::vector<uint8_t>& bytes) {
    std::vector<DecodedRecord> out;
    EXPECT_EQ(bytes.size() % 512, 0u) << "not whole 512-byte records";
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
        std::vector<char> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 512));
        MSRecord* msr = nullptr;
        int status = msr_unpack(copy.data(), 512, &msr, 1, 0);
        EXPECT_EQ(status, MS_NOERROR) << "record at byte " << at;
        if (status != MS_NOERROR) {
            msr_free(&msr);
            break;
        }
        DecodedRecord r;
        r.network = msr->network;
        r.station = msr->station;
        r.location = msr->location;
        r.channel = msr->channel;
        r.startMicros = msr->starttime;
        r.sampleRate = msr->samprate;
        r.sequence = msr->sequence_number;
        r.encoding = msr->encoding;
        r.length = msr->reclen;
        auto* samples = static_cast<int32_t*>(msr->datasamples);
        r.samples.assign(samples, samples + msr->numsamples);
        out.push_back(std::move(r));
        msr_free(&msr);
    }
    return out;
}

// A file that cannot be opened reads as empty and gives an empty list without a test failure.
std::vector<DecodedRecord> decodeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return decodeRecords(bytes);
}

}  // namespace orvex::station::test
