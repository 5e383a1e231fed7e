// What a run leaves on disk when its outputs are in the way, fail half-way, meet each other
// or another run: an output is whole or not there, and an earlier file stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "support.h"

namespace tvtest {
namespace {

Recorder withStation(const std::string& station, int64_t frames = 4) {
    Recorder recorder;
    recorder.lines[7] = station;
    recorder.frames = frames;
    return recorder;
}

// The station name in the first StationComp of a SUDS file ("ABCV" for station ABC).
std::string firstStationName(const std::string& suds) {
    return suds.substr(kFirstStationComp + 12 + 4, 4);
}

TEST(Outputs, ObstaclesAreRefusedBeforeEitherOutputIsTouched) {
    // A good conversion of c is in place; a second run with /M meets something in the way of
    // one of its outputs. Nothing may change, nothing may be left behind, and the FIFO must
    // not block the run.
    const std::string longName(254, 'n');
    struct Case {
        std::string name;
        std::string input;
        std::string reason;  // the end of the message on standard error, "" for stdout
        std::string out;     // the end of standard output
    };
    const Case cases[] = {
        {"fifo", "c", "       Not a regular file\n\n", ""},
        {"directory", "c", "       Is a directory\n\n", ""},
        {"link to the SUDS file", "c", "", "ERROR: miniSEED file is the SUDS file: "},
        {"name too long", longName, "       File name too long\n\n", ""},
        {"link leading nowhere", "c", "       Symbolic link leads nowhere: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeFile(dir.path / c.input, recorderBytes(withStation("OLD")));
        ASSERT_EQ(runTorval({c.input}, dir.path).exitCode, 0);
        const fs::path suds = dir.path / ("s" + c.input);
        const std::string good = readFile(suds);
        writeFile(dir.path / c.input, recorderBytes(withStation("NEW", 2000)));
        const fs::path mseed = dir.path / ("s" + c.input + ".mseed");
        if (c.name == "fifo") {
            ASSERT_EQ(::mkfifo(mseed.c_str(), 0600), 0);
        }
        if (c.name == "directory") fs::create_directory(mseed);
        if (c.name == "link to the SUDS file") fs::create_symlink(suds, mseed);
        // No file is made where a link points that leads nowhere.
        if (c.name == "link leading nowhere") fs::create_symlink("gone", mseed);
        const std::vector<std::string> before = entriesOf(dir.path);

        RunResult r = runTorval({"/M", c.input}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        if (c.name == "link leading nowhere") {
            EXPECT_TRUE(r.err.ends_with(c.reason + (dir.path / "gone").string() + "\n\n")) << r.err;
        } else {
            EXPECT_TRUE(r.err.ends_with(c.reason)) << r.err;
        }
        if (!c.reason.empty()) {
            EXPECT_TRUE(r.err.starts_with("ERROR: Unable to open file: " + suds.string())) << r.err;
        }
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_TRUE(readFile(suds) == good);
        EXPECT_EQ(entriesOf(dir.path), before);
    }
}

TEST(Outputs, FailedConversionLeavesTheEarlierFiles) {
    // The disk fills while the SUDS file, then while the miniSEED file is written: the files
    // of the run before stay whole and no partial file appears. The file size limit of
    // `ulimit -f` does the same, whether SIGXFSZ is ignored or at its default (which would
    // end the program halfway).
    ScratchDir dir;
    writeFile(dir.path / "c", recorderBytes(withStation("OLD", 10)));
    ASSERT_EQ(runTorval({"/M", "c"}, dir.path).exitCode, 0);
    const std::string suds = readFile(dir.path / "sc");
    const std::string mseed = readFile(dir.path / "sc.mseed");
    writeFile(dir.path / "c", recorderBytes(withStation("NEW", 300000)));
    const std::vector<std::string> before = entriesOf(dir.path);
    // 1800528 bytes of SUDS, and a larger miniSEED file: the last limit stops only the
    // miniSEED file.
    for (long long limit : {100000LL, 1800528LL / 2, 1800528LL}) {
        for (bool signal : {false, true}) {
            SCOPED_TRACE(std::to_string(limit) + (signal ? " with SIGXFSZ" : ""));
            RunOptions options;
            options.fileSizeLimit = limit;
            options.fileSizeSignal = signal;
            RunResult r = runTorvalWith({"/M", "c"}, dir.path, options);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
            EXPECT_TRUE(readFile(dir.path / "sc") == suds);
            EXPECT_TRUE(readFile(dir.path / "sc.mseed") == mseed);
            EXPECT_EQ(entriesOf(dir.path), before);
        }
    }
    ASSERT_EQ(runTorval({"/M", "c"}, dir.path).exitCode, 0);
    EXPECT_GT(fs::file_size(dir.path / "sc.mseed"), 1800528u);
    EXPECT_EQ(firstStationName(readFile(dir.path / "sc")), "NEWV");

    // An input that reads short: a kernel attribute file claims 4096 bytes but holds a few
    // (where there is none, the cases above stand alone).
    const fs::path attribute = "/sys/devices/system/cpu/online";
    std::error_code error;
    if (fs::file_size(attribute, error) != 4096 || readFile(attribute).size() >= 1078) return;
    writeFile(dir.path / "sonline", suds);
    RunResult r = runTorval({"/M", attribute.string()}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(readFile(dir.path / "sonline") == suds);
    EXPECT_FALSE(fs::exists(dir.path / "sonline.mseed"));
}

TEST(Outputs, ConsoleRedirectedOntoTheOutputStaysOutOfIt) {
    ScratchDir dir;
    writeFile(dir.path / "a.wvm", recorderBytes(withStation("ABC", 3000)));
    ASSERT_EQ(runTorval({"/M", "a.wvm"}, dir.path).exitCode, 0);
    fs::create_directory(dir.path / "ref");
    fs::rename(dir.path / "sa.wvm", dir.path / "ref" / "sa.wvm");
    fs::rename(dir.path / "sa.wvm.mseed", dir.path / "ref" / "sa.wvm.mseed");
    for (const char* console : {"sa.wvm", "sa.wvm.mseed"}) {
        SCOPED_TRACE(console);
        fs::remove(dir.path / "sa.wvm");
        fs::remove(dir.path / "sa.wvm.mseed");
        EXPECT_EQ(waitFor(startTorval({"/D", "/M", "a.wvm"}, dir.path, dir.path / console)), 0);
        EXPECT_TRUE(readFile(dir.path / "sa.wvm") == readFile(dir.path / "ref" / "sa.wvm"));
        EXPECT_TRUE(readFile(dir.path / "sa.wvm.mseed") ==
                    readFile(dir.path / "ref" / "sa.wvm.mseed"));
    }
}

TEST(Outputs, ConcurrentRunsLeaveOneRunsWholePair) {
    // Two runs convert different recordings to the same names at the same time: the names
    // end up holding one of the two conversions, whole, the SUDS file and the miniSEED file
    // from the same run.
    ScratchDir dir;
    std::mt19937 random(99);
    for (int i = 0; i < 2; ++i) {
        const fs::path from = dir.path / ("d" + std::to_string(i));
        fs::create_directories(from / "ref");
        std::string bytes = recorderBytes(withStation(i == 0 ? "AAA" : "BBB", 400000));
        for (std::size_t at = 1078; at < bytes.size(); ++at)
            bytes[at] = static_cast<char>(random());
        writeFile(from / "x.wvm", bytes);
        ASSERT_EQ(runTorval({"-Oref", "/M", "x.wvm"}, from).exitCode, 0);
    }
    const std::string references[2][2] = {
        {readFile(dir.path / "d0/ref/x.wvm"), readFile(dir.path / "d0/ref/x.wvm.mseed")},
        {readFile(dir.path / "d1/ref/x.wvm"), readFile(dir.path / "d1/ref/x.wvm.mseed")}};
    fs::create_directory(dir.path / "out");
    const std::string outDir = "-O" + (dir.path / "out").string();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        pid_t first = startTorval({outDir, "/M", "x.wvm"}, dir.path / "d0", dir.path / "log0");
        pid_t second = startTorval({outDir, "/M", "x.wvm"}, dir.path / "d1", dir.path / "log1");
        EXPECT_EQ(waitFor(first), 0);
        EXPECT_EQ(waitFor(second), 0);
        const std::string suds = readFile(dir.path / "out" / "x.wvm");
        const std::string mseed = readFile(dir.path / "out" / "x.wvm.mseed");
        int sudsFrom = -1, mseedFrom = -1;
        for (int i = 0; i < 2; ++i) {
            if (suds == references[i][0]) sudsFrom = i;
            if (mseed == references[i][1]) mseedFrom = i;
        }
        EXPECT_NE(sudsFrom, -1) << "the SUDS file is no run's whole file";
        EXPECT_EQ(mseedFrom, sudsFrom);
        EXPECT_EQ(entriesOf(dir.path / "out"), (std::vector<std::string>{"x.wvm", "x.wvm.mseed"}));
    }
}

}  // namespace
}  // namespace tvtest
