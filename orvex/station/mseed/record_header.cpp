/*
 * Reads the facts the station needs from a miniSEED 2 record, in two ways. describeRecord lets
 * libmseed parse a record of any length it accepts, working on a copy. readRecordHeader decodes
 * the bytes directly, without a copy, and takes only records of kRecordLength. Both return false
 * for a record they do not accept and write to the caller's structure only after their checks have
 * passed.
 */
#include "station/mseed/record_header.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "station/common/utc_time.h"

namespace orvex::station {

// Fills the descriptive fields only; record.bytes is left for the caller.
bool describeRecord(const uint8_t* bytes, size_t length, Record& record) {
    if (length < 48 || length > static_cast<size_t>(MAXRECLEN)) return false;
    std::vector<char> copy(bytes, bytes + length);  // libmseed may swap bytes in place
    // The detected length has to equal the length given, so a truncated record or one with
    // trailing bytes is refused.
    if (ms_detect(copy.data(), static_cast<int>(copy.size())) != static_cast<int>(length))
        return false;
    MSRecord* msr = nullptr;
    // The first 0 asks for the header alone: the samples are not decompressed.
    if (msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, 0, 0) != MS_NOERROR) {
        msr_free(&msr);
        return false;
    }
    record.network = msr->network;
    record.station = msr->station;
    record.location = msr->location;
    record.channel = msr->channel;
    record.startMicros = msr->starttime;
    record.endMicros = msr_endtime(msr);
    record.sampleCount = static_cast<int>(msr->samplecnt);
    record.sampleRate = msr_samprate(msr);
    // The sequence is unsigned, so a negative number is raised to 0 before the cast instead of
    // wrapping to a huge value.
    record.sequence = static_cast<uint64_t>(std::max(0, msr->sequence_number));
    msr_free(&msr);
    return true;
}

namespace {

// With swap the bytes are read as big-endian: 07 E8 gives 2024, and without it 59399.
uint16_t u16(const uint8_t* p, bool swap) {
    return swap ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
int32_t i32(const uint8_t* p, bool swap) {
    const uint32_t v =
        swap ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    return static_cast<int32_t>(v);
}

// Header codes are padded with spaces to a fixed width: "EHZ" stays as it is, "XX   " becomes
// "XX".
std::string code(const uint8_t* p, size_t n) {
    std::string out(reinterpret_cast<const char*>(p), n);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

}  // namespace

// previous is the record that header was last filled from, or null. When its codes match,
// header.id is kept to save building four strings, so the caller must pass the same header with
// that id still in it.
bool readRecordHeader(const uint8_t* r, size_t length, RecordHeader& header,
                      const uint8_t* previous) {
    if (length < 64 || length != static_cast<size_t>(kRecordLength)) return false;
    for (int i = 0; i < 6; ++i)
        if (!((r[i] >= '0' && r[i] <= '9') || r[i] == ' ')) return false;
    if (r[6] != 'D' && r[6] != 'R' && r[6] != 'Q' && r[6] != 'M') return false;
    // Byte order from the year, as libmseed decides it.
    bool swap = false;  // the host is little-endian; records are usually big-endian
    {
        // Only one order gives a plausible year: the bytes 07 E8 are 2024 as big-endian but 59399
        // as little-endian.
        const uint16_t le = u16(r + 20, false), be = u16(r + 20, true);
        if (be >= 1900 && be <= 2100)
            swap = true;
        else if (!(le >= 1900 && le <= 2100))
            return false;
    }
    const int year = u16(r + 20, swap), doy = u16(r + 22, swap);
    const int hour = r[24], minute = r[25], second = r[26];
    const int fract = u16(r + 28, swap);
    // Second 60 is let through for leap seconds.
    if (doy < 1 || doy > (isLeapYear(year) ? 366 : 365) || hour > 23 || minute > 59 ||
        second > 60 || fract > 9999)
        return false;
    const int numSamples = u16(r + 30, swap);
    const auto factor = static_cast<int16_t>(u16(r + 32, swap));
    const auto multiplier = static_cast<int16_t>(u16(r + 34, swap));
    const uint8_t activity = r[36];
    const int32_t correction = i32(r + 40, swap);
    double rate = 0;
    // A positive value multiplies and a negative one divides: 100 and 1 give 100 Hz, -10 and 1
    // give 0.1 Hz, 33 and -10 give 3.3 Hz. A zero in either leaves the rate at 0, meaning unknown.
    if (factor > 0 && multiplier > 0)
        rate = double(factor) * multiplier;
    else if (factor > 0 && multiplier < 0)
        rate = -double(factor) / multiplier;
    else if (factor < 0 && multiplier > 0)
        rate = -double(multiplier) / factor;
    else if (factor < 0 && multiplier < 0)
        rate = 1.0 / (double(factor) * multiplier);
    int64_t micros = 0;
    int recordLength = 0;
    size_t next = u16(r + 46, swap);
    // Walks the chain of blockettes by their offsets. Each must lie past the fixed header and
    // inside the record, and at most 16 are followed.
    for (int guard = 0; next >= 48 && next + 4 <= length && guard < 16; ++guard) {
        const uint8_t* b = r + next;
        const uint16_t type = u16(b, swap);
        if (type == 100 && next + 8 <= length) {
            float actual = 0;
            uint32_t bits = static_cast<uint32_t>(i32(b + 4, swap));
            std::memcpy(&actual, &bits, sizeof actual);
            // Blockette 100 holds the actual rate, which takes the place of the one from factor
            // and multiplier.
            if (std::isfinite(actual) && actual > 0) rate = actual;
        } else if (type == 1000 && next + 8 <= length) {
            // The length is stored as a power of two, so 9 means 512; the bound keeps the shift
            // within an int.
            recordLength = b[6] < 31 ? 1 << b[6] : 0;
        } else if (type == 1001 && next + 6 <= length) {
            micros = static_cast<int8_t>(b[5]);
        }
        const size_t following = u16(b + 2, swap);
        // Offsets must grow: 0 marks the last blockette, and a backward link would otherwise loop.
        if (following <= next) break;
        next = following;
    }
    // Without a blockette 1000 the length is still 0, so such a record is refused too.
    if (recordLength != static_cast<int>(length)) return false;
    int64_t start = daysFromYearDay(year, doy) * kMicrosPerDay +
                    ((hour * 60LL + minute) * 60 + second) * 1'000'000LL + fract * 100LL + micros;
    // The flag says the correction is already in the start time, so adding it again would count it
    // twice. It is in units of 100 microseconds: 25 adds 2500.
    if (!(activity & 0x02)) start += correction * 100LL;
    // Station, location, channel and network: bytes 8 to 19.
    if (previous == nullptr || std::memcmp(previous + 8, r + 8, 12) != 0)
        header.id = {code(r + 18, 2), code(r + 8, 5), code(r + 13, 2), code(r + 15, 3)};
    header.startMicros = start;
    header.sampleCount = numSamples;
    header.sampleRate = rate;
    // The time of the last sample, not the end of its interval: 100 samples at 100 Hz end 990000
    // microseconds after the start. Adding 0.5 rounds to the nearest microsecond.
    header.endMicros =
        rate > 0 && numSamples > 0
            ? start + static_cast<int64_t>(static_cast<double>(numSamples - 1) / rate * 1e6 + 0.5)
            : start;
    return true;
}

}  // namespace orvex::station
