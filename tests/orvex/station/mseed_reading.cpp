/*
 * Decodes 512-byte miniSEED records into plain structs through libmseed and gives tests a
 * temporary folder. decodeFile loads a whole file and passes it to decodeRecords, which unpacks
 * record by record. A failed unpack is reported as a test expectation and ends the loop, so the
 * caller gets the records before it.
 */
#include "mseed_reading.h"

#include <gtest/gtest.h>
#include <libmseed.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace orvex::station::testing {

std::vector<DecodedRecord> decodeRecords(const std::vector<uint8_t>& bytes) {
    std::vector<DecodedRecord> out;
    EXPECT_EQ(bytes.size() % 512, 0u) << "not whole 512-byte records";
    // A tail shorter than 512 bytes is not decoded: 1324 bytes give two records, and the check
    // above reports the remainder.
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
        // msr_unpack takes a mutable char buffer, so the const input is copied.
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
        // The samples belong to msr, so they are copied out before msr_free releases them.
        r.samples.assign(samples, samples + msr->numsamples);
        out.push_back(std::move(r));
        msr_free(&msr);
    }
    return out;
}

std::vector<DecodedRecord> decodeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return decodeRecords(bytes);
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvex-station-XXXXXX").string();
    path = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

}  // namespace orvex::station::testing
