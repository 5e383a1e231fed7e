/*
 * Exercises file checks, fixed-length record files and deletion against real files in a temporary
 * directory. Records are numbered from 1, and reads give zeros wherever the file holds no bytes.
 * Failures come back as false, with the reason in a shared error string that the tests inspect
 * where the wording matters.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <fstream>
#include <future>

#include "temp_dir.h"

namespace pc {
namespace {

using TempDir = orvex::testing_support::TempDir;

void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileExists, OnlyReadableRegularFilesWithTheFirst79Characters) {
    TempDir dir;
    writeBytes(dir.file("present.dat"), "x");
    EXPECT_TRUE(fileExists(dir.file("present.dat")));
    EXPECT_FALSE(fileExists(dir.file("absent.dat")));
    EXPECT_FALSE(fileExists(dir.path.string()));
    EXPECT_FALSE(fileExists(""));
    // a name whose first 79 characters name an existing file
    std::string base = dir.file("");
    // Pads the path to exactly 79 characters. The directory part must be shorter than that, or the
    // unsigned subtraction wraps round.
    std::string name = base + std::string(79 - base.size(), 'n');
    writeBytes(name, "y");
    EXPECT_TRUE(fileExists(name + "IGNORED"));
    // Differs only in the 79th character, which shows that this one still counts.
    EXPECT_FALSE(fileExists(name.substr(0, 78) + "m"));
}

TEST(FileExists, AFifoIsNoFileAndDoesNotWaitForAWriter) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs on another thread so that a blocking open cannot hang the test itself.
    auto answer = std::async(std::launch::async, [&] { return fileExists(fifo); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "fileExists waited for a writer of the FIFO";
        // A reader blocked in open returns once a writer appears. O_NONBLOCK makes this call fail
        // instead of waiting when there is no reader.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
        answer.wait();
        if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(answer.get());
}

TEST(RecordFile, CreatesWritesAndReadsZerosPastTheEnd) {
    TempDir dir;
    const std::string path = dir.file("ORVEX.CFG");
    std::string error;
    {
        RecordFile f;
        ASSERT_TRUE(openRecordFile(f, path, 4, error)) << error;
        std::array<uint8_t, 4> rec{1, 2, 3, 4};
        ASSERT_TRUE(writeRecord(f, 2, rec, error)) << error;
        // Filled with nines so that the zeros can only come from the read.
        std::array<uint8_t, 4> back{9, 9, 9, 9};
        ASSERT_TRUE(readRecord(f, 1, back, error));
        EXPECT_EQ(back, (std::array<uint8_t, 4>{0, 0, 0, 0}));  // the hole before record 2
        ASSERT_TRUE(readRecord(f, 2, back, error));
        EXPECT_EQ(back, rec);
        ASSERT_TRUE(readRecord(f, 7, back, error));
        EXPECT_EQ(back, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    }
    // Two records of 4 bytes: reading record 7 did not lengthen the file.
    EXPECT_EQ(std::filesystem::file_size(path), 8u);

    writeBytes(path, "\x05\x06\x07");  // shorter than one record
    RecordFile f;
    ASSERT_TRUE(openRecordFile(f, path, 4, error));
    std::array<uint8_t, 4> back{9, 9, 9, 9};
    ASSERT_TRUE(readRecord(f, 1, back, error));
    EXPECT_EQ(back, (std::array<uint8_t, 4>{5, 6, 7, 0}));
    RecordFile moved = std::move(f);
    // The move hands over the descriptor, so only one object owns it and the emptied one refuses
    // reads.
    EXPECT_EQ(f.fd, -1);
    EXPECT_TRUE(readRecord(moved, 1, back, error));
    EXPECT_FALSE(readRecord(f, 1, back, error));
}

TEST(RecordFile, RecordNumbersBeyondAnyFileOffsetAreRefused) {
    TempDir dir;
    std::string error;
    RecordFile f;
    ASSERT_TRUE(openRecordFile(f, dir.file("big"), 36, error)) << error;
    std::array<uint8_t, 36> rec{};
    // Record n starts at (n - 1) * 36, so the last value gives an offset just above LONG_MAX,
    // while the first three lie below record 1.
    for (long n : {0L, -1L, LONG_MIN, LONG_MAX, LONG_MAX / 36 + 2}) {
        EXPECT_FALSE(readRecord(f, n, rec, error)) << n;
        EXPECT_FALSE(writeRecord(f, n, rec, error)) << n;
    }
    // The refused writes left the file empty.
    EXPECT_EQ(std::filesystem::file_size(dir.file("big")), 0u);
}

TEST(RecordFile, FailuresGiveTheReason) {
    TempDir dir;
    std::string error;
    RecordFile f;
    EXPECT_FALSE(openRecordFile(f, dir.file("no/such/dir/x"), 2, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(deleteFile(dir.file("missing"), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    writeBytes(dir.file("gone"), "z");
    EXPECT_TRUE(deleteFile(dir.file("gone"), error));
    EXPECT_FALSE(fileExists(dir.file("gone")));
}

}  // namespace
}  // namespace pc
