// The ring holding records by reference to the day files the archive wrote them to: the bytes
// read back are those written, across a day file moved aside, cut short or written over, and
// the ring's descriptor of a day file is closed when its last record leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "station/archive/ring_reload.h"
#include "station/archive/sds_layout.h"
#include "station/archive/sds_writer.h"
#include "station/mseed/record_header.h"
#include "station/mseed/record_packer.h"
#include "station/ring/record_ring.h"
#include "temp_dir.h"

namespace orvex::station {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr int64_t kMidnight = 1'766'620'800'000'000;  // 2025-12-25 00:00:00 UTC
const StreamId kZ{"XX", "ORVX", "", "EHZ"};

// Records of `seconds` of 200 samples a second from `start`, numbered from `firstSequence`.
std::vector<Record> recordsFrom(int64_t start, int seconds, uint64_t firstSequence) {
    TimedBlock block;
    block.stream = kZ;
    block.startMicros = start;
    block.sampleRate = 200;
    for (int i = 0; i < seconds * 200; ++i)
        block.samples.push_back(static_cast<int32_t>(std::lround(900 * std::sin(0.1 * i))));
    std::vector<Record> records;
    std::string error;
    EXPECT_TRUE(packBlock(block, firstSequence, records, error)) << error;
    return records;
}

// Writes each record to the archive and appends it to the ring where it was written.
void archiveAndAppend(SdsArchive& archive, RecordRing& ring, const std::vector<Record>& records) {
    for (const Record& r : records) {
        std::string error;
        RecordPlace place;
        ASSERT_TRUE(writeRecord(archive, r, error, &place)) << error;
        ASSERT_GE(place.fd, 0);
        appendRecord(ring, r, &place);
    }
}

std::vector<std::vector<uint8_t>> bytesOf(const std::vector<RecordPtr>& records) {
    std::vector<std::vector<uint8_t>> out;
    for (const RecordPtr& r : records) out.push_back(r->bytes);
    return out;
}

std::vector<std::vector<uint8_t>> bytesOf(const std::vector<Record>& records) {
    std::vector<std::vector<uint8_t>> out;
    for (const Record& r : records) out.push_back(r.bytes);
    return out;
}

// The process's descriptors open on `path` (its name when they were opened).
int descriptorsOn(const fs::path& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(fd.path(), linkError);
        if (!linkError && target == path) ++n;
    }
    return n;
}

TEST(RingByReference, RecordsReadBackAsWrittenAcrossMidnightAndAfterAReload) {
    TempDir dir;
    const std::string root = (dir.path / "archive").string();
    // Before and after midnight: two day files.
    std::vector<Record> records = recordsFrom(kMidnight - 30'000'000, 30, 0);
    const std::vector<Record> after = recordsFrom(kMidnight, 30, records.size());
    records.insert(records.end(), after.begin(), after.end());
    ASSERT_GT(records.size(), 10u);

    RecordRing ring;
    ring.recentInMemory = 3;
    {
        SdsArchive archive;
        archive.dir = root;
        archiveAndAppend(archive, ring, records);
    }
    // Only the newest few keep their bytes; the rest are entries.
    EXPECT_TRUE(ring.inMemory.empty());
    EXPECT_EQ(ring.recent.size(), 3u);
    EXPECT_EQ(ring.files.size(), 2u);

    const std::vector<RecordPtr> held = recordsInWindow(ring, 0, 0);
    ASSERT_EQ(bytesOf(held), bytesOf(records));
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i]->sequence, i);
        EXPECT_EQ(held[i]->startMicros, records[i].startMicros);
        EXPECT_EQ(held[i]->endMicros, records[i].endMicros);
        EXPECT_EQ(held[i]->sampleCount, records[i].sampleCount);
        EXPECT_EQ(held[i]->sampleRate, records[i].sampleRate);
    }
    // A cursor from the start takes the same records, in slices.
    RingCursor cursor;
    cursor.next[stationKey("XX", "ORVX")] = 0;
    std::vector<RecordPtr> taken;
    for (std::vector<RecordPtr> slice; !(slice = takeNew(ring, cursor, 7)).empty();)
        taken.insert(taken.end(), slice.begin(), slice.end());
    EXPECT_EQ(bytesOf(taken), bytesOf(records));

    // Filled again from the day files, the second torn by a crash in the middle of a record:
    // entries by reference, the same records and numbers.
    {
        std::FILE* f = std::fopen(sdsPath(root, kZ, kMidnight).c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(records[0].bytes.data(), 1, 200, f), 200u);
        std::fclose(f);
    }
    RecordRing reloaded;
    ASSERT_EQ(reloadRing(reloaded, root, [](const StreamId&) { return true; }, 0, {}),
              records.size());
    EXPECT_TRUE(reloaded.inMemory.empty());
    EXPECT_TRUE(reloaded.recent.empty());
    const std::vector<RecordPtr> again = recordsInWindow(reloaded, 0, 0);
    EXPECT_EQ(bytesOf(again), bytesOf(records));
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i]->sequence, i);
    EXPECT_EQ(nextSequence(reloaded, stationKey("XX", "ORVX")), records.size());
}

TEST(RingByReference, WithoutAPlaceTheBytesStayInMemory) {
    RecordRing ring;
    const std::vector<Record> records = recordsFrom(kMidnight, 20, 0);
    for (const Record& r : records) appendRecord(ring, r);
    EXPECT_EQ(ring.inMemory.size(), records.size());
    EXPECT_TRUE(ring.files.empty());
    EXPECT_EQ(bytesOf(recordsInWindow(ring, 0, 0)), bytesOf(records));
}

// Another program moves the day file aside, cuts it short, writes over a record, removes it:
// what still reads as written is served, the rest left out and told once, never wrong bytes.
TEST(RingByReference, ADayFileMovedAsideCutShortOrWrittenOverUnderTheRing) {
    TempDir dir;
    const std::string root = (dir.path / "archive").string();
    const std::vector<Record> records = recordsFrom(kMidnight + 3'600'000'000, 40, 0);
    ASSERT_GE(records.size(), 8u);
    RecordRing ring;
    ring.recentInMemory = 0;
    std::vector<std::string> logged;
    ring.log = [&](const std::string& line) { logged.push_back(line); };
    {
        SdsArchive archive;
        archive.dir = root;
        archiveAndAppend(archive, ring, records);
    }
    const fs::path dayFile = sdsPath(root, kZ, records.front().startMicros);
    const fs::path aside = dayFile.string() + ".moved";
    fs::rename(dayFile, aside);
    EXPECT_EQ(bytesOf(recordsInWindow(ring, 0, 0)), bytesOf(records));
    EXPECT_TRUE(logged.empty());

    // Cut after the fifth record, and the tail of the sixth.
    const size_t kept = 5;
    fs::resize_file(aside, kept * kRecordLength + 100);
    const std::vector<Record> firstFive(records.begin(), records.begin() + kept);
    EXPECT_EQ(bytesOf(recordsInWindow(ring, 0, 0)), bytesOf(firstFive));
    EXPECT_EQ(ring.unreadable.load(), records.size() - kept);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(dayFile.string()), std::string::npos) << logged[0];
    // Asked again: left out again, told no more.
    EXPECT_EQ(recordsInWindow(ring, 0, 0).size(), kept);
    EXPECT_EQ(logged.size(), 1u);

    // The second record written over with the first: it is not the record the ring holds.
    {
        std::FILE* f = std::fopen(aside.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, kRecordLength, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(records[0].bytes.data(), 1, kRecordLength, f), size_t(kRecordLength));
        std::fclose(f);
    }
    std::vector<Record> withoutSecond = firstFive;
    withoutSecond.erase(withoutSecond.begin() + 1);
    EXPECT_EQ(bytesOf(recordsInWindow(ring, 0, 0)), bytesOf(withoutSecond));

    // Removed: the ring's descriptor still reads it.
    fs::remove(aside);
    EXPECT_EQ(bytesOf(recordsInWindow(ring, 0, 0)), bytesOf(withoutSecond));
    EXPECT_EQ(logged.size(), 1u);
}

TEST(RingByReference, ADayFileIsClosedWhenItsLastRecordLeavesTheRing) {
    TempDir dir;
    const std::string root = (dir.path / "archive").string();
    const std::vector<Record> first = recordsFrom(kMidnight - 20'000'000, 20, 0);
    const std::vector<Record> second = recordsFrom(kMidnight, 20, first.size());
    RecordRing ring;
    ring.maxRecords = second.size();
    SdsArchive archive;
    archive.dir = root;
    archiveAndAppend(archive, ring, first);
    const fs::path firstDay = sdsPath(root, kZ, first.front().startMicros);
    // The writer's descriptor and the ring's.
    EXPECT_EQ(descriptorsOn(firstDay), 2);
    // A reader's record taken out holds no descriptor of its own.
    const std::vector<RecordPtr> taken = recordsInWindow(ring, 0, 0);
    archiveAndAppend(archive, ring, {second.begin(), second.end() - 1});
    // The writer has gone on to the next day; the ring still holds one record of the first.
    EXPECT_EQ(descriptorsOn(firstDay), 1);
    archiveAndAppend(archive, ring, {second.end() - 1, second.end()});
    EXPECT_EQ(descriptorsOn(firstDay), 0);
    EXPECT_EQ(ring.files.size() - ring.freeFiles.size(), 1u);
    EXPECT_EQ(bytesOf(taken), bytesOf(first));
    EXPECT_EQ(bytesOf(recordsInWindow(ring, 0, 0)), bytesOf(second));
}

}  // namespace
}  // namespace orvex::station
