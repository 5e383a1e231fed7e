// Bad input and failing files: messages, exit codes, and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "support.h"

namespace tvtest {
namespace {

std::string pathIn(const ScratchDir& dir, const char* name) {
    return (dir.path / name).string();
}

TEST(Failures, InputThatCannotBeOpened) {
    ScratchDir dir;
    fs::create_directories(dir.path / "adir");
    for (const char* name : {"missing.wvm", "adir"}) {
        RunResult r = runTorval({name}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kBanner + pathIn(dir, name) +
                             "\nERROR: Unable to open: " + pathIn(dir, name) + "\n");
        EXPECT_FALSE(fs::exists(dir.path / (std::string("s") + name)));
    }
}

TEST(Failures, FirstFailureStopsTheRun) {
    ScratchDir dir;
    writeFile(dir.path / "a.wvm", recorderBytes(Recorder{}));
    writeFile(dir.path / "c.wvm", recorderBytes(Recorder{}));
    RunResult r = runTorval({"a.wvm", "b.wvm", "c.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(fs::exists(dir.path / "sa.wvm"));
    EXPECT_FALSE(fs::exists(dir.path / "sc.wvm"));
}

TEST(Failures, OutputThatCannotBeCreated) {
    ScratchDir dir;
    writeFile(dir.path / "x.wvm", recorderBytes(Recorder{}));
    writeFile(dir.path / "afile", "");
    // A missing directory, and a path through a regular file.
    const std::pair<const char*, const char*> cases[] = {
        {"/Onosuch", "No such file or directory"},
        {"/Oafile", "Not a directory"},
    };
    for (const auto& [sw, reason] : cases) {
        RunResult r = runTorval({sw, "x.wvm"}, dir.path);
        EXPECT_EQ(r.exitCode, 1) << sw;
        const std::string target = (dir.path / (std::string(sw).substr(2)) / "x.wvm").string();
        EXPECT_EQ(r.err, "ERROR: Unable to open file: " + target + "\n       " + reason + "\n\n");
    }
}

TEST(Failures, SpecialFileAsOutputIsRefused) {
    // Outputs are regular files: a device (even one that takes writes) is refused before
    // anything is written.
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 1000;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    fs::create_symlink("/dev/full", dir.path / "sx.wvm");
    RunResult r = runTorval({"x.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Unable to open file: " + pathIn(dir, "sx.wvm") +
                         "\n       Not a regular file\n\n");
}

TEST(Failures, DiskFillingWhileTheSamplesAreWritten) {
    // 300000 frames: two blocks of the sample pass. Trace 1 starts at byte 300, its samples at
    // 376, trace 2's at 600452, trace 3's at 1200528; the whole file is 1800528 bytes. Each
    // limit stops a different write: a station structure, channel 1's samples, channel 2's
    // and channel 3's in the first block, and channel 3's in the second. Every failure
    // leaves the output of an earlier run as it was, and no partial file.
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 300000;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    const std::string earlier = "an earlier output";
    writeFile(dir.path / "sx.wvm", earlier);
    const std::string message =
        "ERROR: Write error: " + pathIn(dir, "sx.wvm") + "\n       File too large\n\n";
    for (long long limit : {250LL, 1000LL, 700000LL, 1500000LL, 1800000LL}) {
        SCOPED_TRACE(limit);
        RunResult r = runTorval({"/V", "x.wvm"}, dir.path, limit);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_EQ(readFile(dir.path / "sx.wvm"), earlier);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
    }
    // With room for the whole file the same run succeeds.
    RunResult fits = runTorval({"x.wvm"}, dir.path, 1800528);
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
}

TEST(Failures, SampleRegionShorterThanTheFileLengthSays) {
    // A kernel attribute file claims 4096 bytes but reads as a few: the sample pass comes up
    // short and must say so.
    const fs::path attribute = "/sys/devices/system/cpu/online";
    std::error_code error;
    if (fs::file_size(attribute, error) != 4096 || readFile(attribute).size() >= 1078)
        GTEST_SKIP() << "no short-reading attribute file here";
    ScratchDir dir;
    RunResult r = runTorval({attribute.string()}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + attribute.string() + "\nERROR: Unable to read: Input file\n");
    EXPECT_EQ(r.err, "");
}

TEST(Failures, OutputNamingItsInputIsRefused) {
    ScratchDir dir;
    fs::create_directories(dir.path / "d");
    const std::string original = recorderBytes(Recorder{});
    writeFile(dir.path / "d" / "x.wvm", original);
    // The same path through "/O", and a symbolic link in the output's place.
    fs::create_symlink(dir.path / "d" / "x.wvm", dir.path / "sx.wvm");
    const std::vector<std::vector<std::string>> calls = {{"/Od", "d/x.wvm"}, {"d/x.wvm"}};
    for (const auto& args : calls) {
        RunResult r = runTorval(args, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("\nERROR: Output file is the input file: "), std::string::npos)
            << r.out;
        EXPECT_TRUE(readFile(dir.path / "d" / "x.wvm") == original);
    }
}

TEST(Failures, WriteProtectedInputConverts) {
    ScratchDir dir;
    const fs::path input = dir.path / "x.wvm";
    writeFile(input, recorderBytes(Recorder{}));
    fs::permissions(input, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    bool immutable = false;
    if (::geteuid() == 0) {
        // Permissions do not stop root; an immutable file refuses writing to everyone.
        int fd = ::open(input.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
        if (!immutable) GTEST_SKIP() << "running as root without a way to write-protect a file";
        ASSERT_LT(::open(input.c_str(), O_RDWR), 0);
    }
    RunResult r = runTorval({"x.wvm"}, dir.path);
    if (immutable) {
        int fd = ::open(input.c_str(), O_RDONLY);
        int flags = 0;
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readFile(dir.path / "sx.wvm").size(), 528u + 6 * 4);
}

TEST(Failures, FileShorterThanItsHeader) {
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 0;
    std::string bytes = recorderBytes(recorder);
    bytes.resize(1077);
    writeFile(dir.path / "x.wvm", bytes);
    RunResult r = runTorval({"x.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\nERROR: "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "sx.wvm"));

    // A FIFO has no length to speak of: refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir.path / "fifo.wvm").c_str(), 0600), 0);
    RunResult fifo = runTorval({"fifo.wvm"}, dir.path);
    EXPECT_EQ(fifo.exitCode, 1);
    EXPECT_NE(fifo.out.find("\nERROR: "), std::string::npos) << fifo.out;
    EXPECT_FALSE(fs::exists(dir.path / "sfifo.wvm"));
}

TEST(Failures, RandomGarbageConvertsItsWords) {
    // Whatever the header holds, the frames after byte 1078 are copied word for word.
    std::mt19937 random(1234);
    std::string bytes(1078 + 6 * 500 + 3, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    ScratchDir dir;
    writeFile(dir.path / "x.wvm", bytes);
    RunResult r = runTorval({"x.wvm"}, dir.path);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = readFile(dir.path / "sx.wvm");
    ASSERT_EQ(out.size(), 528u + 6 * 500);
    for (int c = 1; c <= 3; ++c) {
        const std::size_t data = descripTraceAt(c, 500) + 76;
        for (std::size_t i = 0; i < 500; i += 97) {
            EXPECT_EQ(out.substr(data + 2 * i, 2), bytes.substr(1078 + 6 * i + 2 * (c - 1), 2));
        }
    }
}

TEST(Failures, PathsBeyondTheSystemLimit) {
    ScratchDir dir;
    writeFile(dir.path / "x.wvm", recorderBytes(Recorder{}));
    std::string longInput;
    while (longInput.size() < 5000) longInput += "aaaaaaaaa/";
    longInput += "x.wvm";
    RunResult in = runTorval({longInput}, dir.path);
    EXPECT_EQ(in.exitCode, 1);
    EXPECT_EQ(in.out, kBanner + "Invalid input filespec: " + longInput + "\n");

    const std::string longDir(4200, 'd');
    RunResult out = runTorval({"/O" + longDir, "x.wvm"}, dir.path);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.out, kBanner + "Invalid output filespec: " + longDir + "/x.wvm\n");
}

TEST(Failures, NamesBeginningWithNoneCountAsNotGivenAndSaySo) {
    // An input "none..." ends the run with nothing on standard output; an output directory
    // "none..." is no directory: the output goes to the current one. Either is told on
    // standard error.
    ScratchDir dir;
    RunResult r = runTorval({"none.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "ERROR: An input beginning with \"none\" ends the run: none.wvm\n\n");

    writeFile(dir.path / "x.wvm", recorderBytes(Recorder{}));
    fs::create_directory(dir.path / "nonesuch");
    RunResult o = runTorval({"-Ononesuch", "x.wvm"}, dir.path);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(
        o.err,
        "WARNING: An output path beginning with \"none\" counts as not given: -Ononesuch\n\n");
    EXPECT_TRUE(fs::exists(dir.path / "sx.wvm"));
    EXPECT_TRUE(fs::is_empty(dir.path / "nonesuch"));
}

}  // namespace
}  // namespace tvtest
