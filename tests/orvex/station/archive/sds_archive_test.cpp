/*
 * Writes packed records through an SdsArchive into a temporary folder, then checks the files on
 * disk and what the readers return from them, byte for byte or sample for sample. The archive
 * object carries its open day file, report and notices from one write to the next. Tests of
 * interference disturb the folder between two writes, and the next write is where the change is
 * found and told. A fresh archive object on the same folder plays the restarted program. Path
 * layout and code patterns are checked from tables.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "station/archive/sds_layout.h"
#include "station/archive/sds_reader.h"
#include "station/archive/sds_writer.h"
#include "station/common/code_pattern.h"
#include "station/mseed/record_packer.h"
#include "station_records.h"
#include "temp_dir.h"

namespace orvex::station {
namespace {

namespace fs = std::filesystem;
using test::decodeFile;
using testing_support::TempDir;

constexpr int64_t kMidnight = 1'766'620'800'000'000;  // 2025-12-25 00:00:00 UTC
const StreamId kZ{"XX", "ORVX", "", "EHZ"};

// Packs a sine wave at 200 samples a second, so a count of 200 is one second and here fits in a
// single 512-byte record. The wave stays within 900 of first, which lets a test tell its blocks
// apart by value. A packing failure is an EXPECT, so the list is returned even then.
std::vector<Record> recordsOf(const StreamId& stream, int64_t start, size_t count,
                              int32_t first = 0) {
    TimedBlock block;
    block.stream = stream;
    block.startMicros = start;
    block.sampleRate = 200;
    for (size_t i = 0; i < count; ++i)
        block.samples.push_back(first +
                                static_cast<int32_t>(std::lround(900 * std::sin(0.1 * double(i)))));
    std::vector<Record> records;
    std::string error;
    EXPECT_TRUE(packBlock(block, 0, records, error)) << error;
    return records;
}

// An ASSERT returns from this helper alone: the first refused record ends the loop and marks the
// test failed, but the caller carries on with its next step.
void writeAll(SdsArchive& archive, const std::vector<Record>& records) {
    for (const Record& r : records) {
        std::string error;
        ASSERT_TRUE(writeRecord(archive, r, error)) << error;
    }
}

std::vector<int32_t> samplesOf(const fs::path& path) {
    std::vector<int32_t> samples;
    for (auto& r : decodeFile(path))
        samples.insert(samples.end(), r.samples.begin(), r.samples.end());
    return samples;
}

TEST(SdsArchive, DayFilePathsFollowTheLayout) {
    // The first time is 2026-01-05, day 5, padded to 005; the second is the last microsecond of
    // 2024, a leap year, so day 366. The location code appears in the file name but in no folder,
    // and an empty one leaves two dots together. The last two cases lie one microsecond apart
    // across midnight.
    struct Case {
        StreamId stream;
        int64_t micros;
        const char* path;
    } cases[] = {
        {kZ, 1'767'571'200'000'000, "A/2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.005"},
        {{"GE", "WLF", "00", "HHN"},
         1'735'689'599'999'999,
         "A/2024/GE/WLF/HHN.D/GE.WLF.00.HHN.D.2024.366"},
        {kZ, kMidnight - 1, "A/2025/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2025.358"},
        {kZ, kMidnight, "A/2025/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2025.359"},
    };
    for (const Case& c : cases) EXPECT_EQ(sdsPath("A", c.stream, c.micros), c.path);
}

TEST(SdsArchive, BlocksAcrossMidnightGoToTwoDayFiles) {
    TempDir dir;
    SdsArchive archive;
    archive.dir = dir.path.string();
    // 400 samples from one second before midnight run for two seconds, 200 on each side. The
    // second file must begin exactly at midnight, so no record may straddle the end of the day.
    writeAll(archive, recordsOf(kZ, kMidnight - 1'000'000, 400));
    closeArchive(archive);
    auto before = decodeFile(sdsPath(archive.dir, kZ, kMidnight - 1));
    auto after = decodeFile(sdsPath(archive.dir, kZ, kMidnight));
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before[0].samples.size(), 200u);
    EXPECT_EQ(after[0].startMicros, kMidnight);
}

TEST(SdsArchive, AWriterAfterARestartAppendsAndCutsOnlyATornPiece) {
    TempDir dir;
    const std::string path = sdsPath(dir.path.string(), kZ, kMidnight);
    std::vector<Record> first = recordsOf(kZ, kMidnight, 200, 0);
    std::vector<Record> second = recordsOf(kZ, kMidnight + 1'000'000, 200, 5000);
    std::vector<Record> third = recordsOf(kZ, kMidnight + 2'000'000, 200, -5000);
    {
        SdsArchive archive;
        archive.dir = dir.path.string();
        writeAll(archive, first);
    }
    {
        SdsArchive archive;  // the program started again
        archive.dir = dir.path.string();
        writeAll(archive, second);
    }
    EXPECT_EQ(fs::file_size(path), 1024u);
    // A crash in the middle of a write: part of a record at the end.
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // 300 of the record's 512 bytes, a true beginning of a record. In a later test, 100 bytes
        // of x appended while no writer runs get the file moved aside instead of cut.
        out.write(reinterpret_cast<const char*>(third[0].bytes.data()), 300);
    }
    // Readers skip the torn piece.
    std::vector<Record> read = readDayFile(path);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].startMicros, kMidnight + 1'000'000);
    EXPECT_EQ(read[0].bytes, first[0].bytes);
    EXPECT_EQ(readArchive(
                  dir.path.string(), [](const StreamId&) { return true; }, 0, 0)
                  .size(),
              2u);
    {
        SdsArchive archive;
        archive.dir = dir.path.string();
        writeAll(archive, third);
    }
    // Three records of 512 bytes: the 300-byte piece was cut before the third was added. Had it
    // stayed, the size would be 1836 and the third record would start off a 512-byte boundary.
    EXPECT_EQ(fs::file_size(path), 1536u);
    std::vector<int32_t> expected;
    for (auto* part : {&first, &second, &third})
        for (const Record& r : *part)
            for (auto& d : test::decodeRecords(r.bytes))
                expected.insert(expected.end(), d.samples.begin(), d.samples.end());
    EXPECT_EQ(samplesOf(path), expected);
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 3723 seconds are 3600 + 120 + 3, which gives the 010203 in the names of files moved aside. A
// standing clock makes those names predictable and lets several changes fall in one second.
int64_t fixedClock() {
    return kMidnight + 3'723'000'000LL;  // 01:02:03
}

// Another program takes the day file or its folder away while the writer has it open: the next
// record goes into a new day file at the same name, and the writer says so.
TEST(SdsArchive, ADayFileOrFolderTakenAwayIsMadeAgainAtTheNextWrite) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& day)> takeAway;
    } cases[] = {
        {"the year's folder removed",
         [](const fs::path& root, const fs::path&) { fs::remove_all(root / "2025"); }},
        {"the day file removed", [](const fs::path&, const fs::path& day) { fs::remove(day); }},
        {"the day file renamed",
         [](const fs::path&, const fs::path& day) { fs::rename(day, day.string() + ".old"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SdsArchive archive;
        archive.dir = dir.path.string();
        const fs::path day = sdsPath(archive.dir, kZ, kMidnight);
        writeAll(archive, recordsOf(kZ, kMidnight, 200, 0));
        c.takeAway(dir.path, day);
        std::vector<Record> next = recordsOf(kZ, kMidnight + 1'000'000, 200, 5000);
        // The archive still has the old file open. On Linux, writes through a descriptor go on
        // succeeding after the file is removed or renamed, so the writer has to check the path, or
        // this record would end up where no reader looks.
        writeAll(archive, next);
        ASSERT_TRUE(fs::exists(day));
        // The new day file holds the second record and nothing else; the first one left with the
        // file that was taken away, though recordsWritten still counts both.
        EXPECT_EQ(fileBytes(day), std::string(next[0].bytes.begin(), next[0].bytes.end()));
        EXPECT_EQ(archive.report.filesRecreated, 1u);
        EXPECT_EQ(archive.report.recordsWritten, 2u);
        ASSERT_EQ(archive.notices.size(), 1u);
        EXPECT_NE(archive.notices[0].find(day.string()), std::string::npos) << archive.notices[0];
    }
}

// A day file another program wrote to or cut is kept whole under a name of its own, and the
// day file starts again with the next record; the readers see only the new day file.
TEST(SdsArchive, ADayFileChangedByAnotherProgramIsMovedAsideWhole) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& day)> change;
        bool restart;  // the change is found when the writer opens the file again
    } cases[] = {
        {"100 bytes appended",
         [](const fs::path& day) {
             std::ofstream(day, std::ios::binary | std::ios::app) << std::string(100, 'x');
         },
         false},
        {"a whole record's length appended",
         [](const fs::path& day) {
             // The size stays a multiple of 512, 1024 + 512 = 1536, so a check for a partial
             // record at the end would not notice this change.
             std::ofstream(day, std::ios::binary | std::ios::app) << std::string(512, '\0');
         },
         false},
        {"cut by 700 bytes",
         [](const fs::path& day) { fs::resize_file(day, fs::file_size(day) - 700); }, false},
        {"100 bytes appended while the station was stopped",
         [](const fs::path& day) {
             std::ofstream(day, std::ios::binary | std::ios::app) << std::string(100, 'x');
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto archive = std::make_unique<SdsArchive>();
        archive->dir = dir.path.string();
        archive->clock = fixedClock;
        const fs::path day = sdsPath(archive->dir, kZ, kMidnight);
        writeAll(*archive, recordsOf(kZ, kMidnight, 200, 0));
        writeAll(*archive, recordsOf(kZ, kMidnight + 1'000'000, 200, 100));
        c.change(day);
        const std::string changed = fileBytes(day);
        if (c.restart) {
            // The new archive starts with an empty report, so the one moved file counted below is
            // its own finding.
            archive = std::make_unique<SdsArchive>();
            archive->dir = dir.path.string();
            archive->clock = fixedClock;
        }
        std::vector<Record> next = recordsOf(kZ, kMidnight + 2'000'000, 200, 5000);
        writeAll(*archive, next);

        const std::string aside = day.string() + ".changed-20251225T010203Z";
        EXPECT_EQ(archive->report.filesMovedAside, 1u);
        EXPECT_EQ(archive->report.lastMovedAside, aside);
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(fileBytes(aside), changed) << "every byte of the changed file is kept";
        EXPECT_EQ(fileBytes(day), std::string(next[0].bytes.begin(), next[0].bytes.end()));
        ASSERT_EQ(archive->notices.size(), 1u);
        EXPECT_NE(archive->notices[0].find(aside), std::string::npos) << archive->notices[0];
        // The moved file is no day file to the readers.
        EXPECT_EQ(listDayFiles(dir.path.string(), std::nullopt, std::nullopt).size(), 1u);
        std::vector<Record> read = readArchive(
            dir.path.string(), [](const StreamId&) { return true; }, 0, 0);
        // The two records written before the change went aside with the file, so the readers no
        // longer return them.
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].bytes, next[0].bytes);
    }
}

// Two changes found in the same second keep both files.
TEST(SdsArchive, FilesMovedAsideInOneSecondGetNamesOfTheirOwn) {
    TempDir dir;
    SdsArchive archive;
    archive.dir = dir.path.string();
    archive.clock = fixedClock;
    const fs::path day = sdsPath(archive.dir, kZ, kMidnight);
    // Each write after the first finds the text that the previous pass appended. The write of pass
    // 1 moves the file to the plain name, pass 2 to -2, and the write after the loop to -3.
    for (int i = 0; i < 3; ++i) {
        writeAll(archive, recordsOf(kZ, kMidnight + i * 1'000'000, 200, i));
        std::ofstream(day, std::ios::binary | std::ios::app) << "extra " << i;
    }
    writeAll(archive, recordsOf(kZ, kMidnight + 3'000'000, 200, 3));
    const std::string base = day.string() + ".changed-20251225T010203Z";
    EXPECT_EQ(archive.report.filesMovedAside, 3u);
    EXPECT_TRUE(fs::exists(base));
    EXPECT_TRUE(fs::exists(base + "-2"));
    EXPECT_EQ(archive.report.lastMovedAside, base + "-3");
    EXPECT_EQ(fileBytes(base + "-3").substr(512), "extra 2");
}

TEST(SdsArchive, ReadArchiveSelectsStreamsAndWindow) {
    TempDir dir;
    SdsArchive archive;
    archive.dir = dir.path.string();
    const StreamId n{"XX", "ORVX", "", "EHN"};
    for (int day = -2; day <= 0; ++day) {
        int64_t start = kMidnight + day * 86'400'000'000LL + 3'600'000'000LL;
        writeAll(archive, recordsOf(kZ, start, 200));
        writeAll(archive, recordsOf(n, start, 200));
    }
    // A folder and a file that are not day files, placed where day files live, must be passed over
    // by the readers.
    fs::create_directories(dir.path / "2026" / "XX" / "ORVX" / "EHZ.D" / "junk");
    std::ofstream(dir.path / "2026" / "XX" / "ORVX" / "EHZ.D" / "notes.txt") << "not a day file";
    const std::string d = dir.path.string();

    auto zOnly = [](const StreamId& id) {
        return matchPattern("EH?", id.channel) && id.channel == "EHZ";
    };
    auto all = [](const StreamId& id) { return matchPattern("*", id.channel); };
    EXPECT_EQ(readArchive(d, all, 0, 0).size(), 6u);
    EXPECT_EQ(readArchive(d, zOnly, 0, 0).size(), 3u);
    // The window ends exactly on the newest records' first sample: they are left out.
    auto window = readArchive(d, all, kMidnight - 86'400'000'000LL, kMidnight + 3'600'000'000LL);
    // The window runs from the 24th at 00:00 to the 25th at 01:00, end excluded. The records of
    // the 23rd end before it, which leaves the two of the 24th, with EHN ahead of EHZ although EHZ
    // was written first.
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window[0].channel, "EHN");
    EXPECT_EQ(window[1].channel, "EHZ");
    EXPECT_EQ(window[0].startMicros, kMidnight - 86'400'000'000LL + 3'600'000'000LL);
    // A window that starts within a record's span keeps it.
    EXPECT_EQ(readArchive(d, zOnly, kMidnight + 3'600'500'000LL, 0).size(), 1u);
}

TEST(SdsArchive, CodePatterns) {
    // A question mark takes exactly one character and a star takes a run of any length, none
    // included. The pattern must cover the whole code, so EH does not match EHZ, and case counts.
    struct Case {
        const char* pattern;
        const char* code;
        bool matches;
    } cases[] = {{"EHZ", "EHZ", true}, {"EH?", "EHN", true},  {"E*", "EHE", true},
                 {"*Z", "EHZ", true},  {"*", "", true},       {"?", "", false},
                 {"EH", "EHZ", false}, {"E*N", "EHZ", false}, {"*H*", "EHE", true},
                 {"", "EHZ", false},   {"??Z", "HHZ", true},  {"ehz", "EHZ", false}};
    for (const Case& c : cases)
        EXPECT_EQ(matchPattern(c.pattern, c.code), c.matches) << c.pattern << " " << c.code;
}

#ifdef MSEED2SAC
// Debian's mseed2sac, a reader of its own, converts a day file to SAC with every sample.
TEST(SdsArchive, Mseed2sacReadsADayFile) {
    TempDir dir;
    SdsArchive archive;
    archive.dir = dir.path.string();
    std::vector<int32_t> expected;
    // Five blocks of one second each follow without a gap, which is why a single SAC file is
    // expected. Their offsets rise by 100 a block to tell them apart.
    for (int i = 0; i < 5; ++i) {
        std::vector<Record> records = recordsOf(kZ, kMidnight + i * 1'000'000, 200, i * 100);
        writeAll(archive, records);
        for (const Record& r : records)
            for (auto& d : test::decodeRecords(r.bytes))
                expected.insert(expected.end(), d.samples.begin(), d.samples.end());
    }
    closeArchive(archive);
    const fs::path day = sdsPath(archive.dir, kZ, kMidnight);
    const fs::path out = dir.path / "sac";
    fs::create_directories(out);
    // mseed2sac puts its output in the working directory, hence the cd. The log lands in the same
    // folder, so the search below goes by extension.
    std::string command =
        "cd '" + out.string() + "' && " MSEED2SAC " '" + day.string() + "' >mseed2sac.log 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<fs::path> sacs;
    for (auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".SAC") sacs.push_back(e.path());
    ASSERT_EQ(sacs.size(), 1u) << "one contiguous trace";
    std::ifstream in(sacs[0], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A SAC header is 158 words of 4 bytes, 632 in all; checking the length first keeps the read
    // of NPTS inside the buffer.
    ASSERT_GE(bytes.size(), 632u);
    int32_t npts = 0;
    std::memcpy(&npts, bytes.data() + 316, 4);  // header word 79: NPTS
    ASSERT_EQ(npts, static_cast<int32_t>(expected.size()));
    ASSERT_EQ(bytes.size(), 632u + 4 * expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        float v = 0;
        std::memcpy(&v, bytes.data() + 632 + 4 * i, 4);
        // Exact comparison of floats holds here: the samples are whole numbers of at most 1300 in
        // size, far below 2^24, up to which a float holds each integer exactly.
        ASSERT_EQ(v, static_cast<float>(expected[i])) << "sample " << i;
    }
}
#endif

}  // namespace
}  // namespace orvex::station
