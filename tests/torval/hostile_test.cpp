// The converter used carelessly or with intent: closed standard streams, paths through
// symbolic links, outputs that would replace inputs, foreign and oversized inputs, FIFOs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(Hostile, ClosedStandardStreamsNeverReceiveOutputFiles) {
    // Sixty files in a directory with a long name: enough console text that the stream
    // buffer is flushed many times during the run, into whatever descriptor 1 then is.
    ScratchDir top;
    const fs::path dir = top.path / std::string(200, 'd');
    fs::create_directory(dir);
    const std::string original = recorderBytes(Recorder{});
    std::vector<std::string> outputs;
    for (int i = 0; i < 60; ++i) {
        std::string name = "f" + std::to_string(100 + i) + ".wvm";
        writeFile(dir / name, original);
        outputs.push_back("s" + name);
    }
    ExpectedFile expected;
    expected.latitude = 34.0 + 12.0 / 60 + 30.0 / 3600;
    expected.longitude = -(118.0 + 30.0 / 60);
    expected.elevation = 1234.0f;
    expected.startTime = 634134896.0;  // 1990-02-04 12:34:56
    expected.frames = 4;
    const std::string suds = expectedSuds(expected);
    const std::vector<std::vector<int>> closings = {{1}, {0, 1, 2}, {2}};
    for (const auto& closed : closings) {
        std::string trace = "closed:";
        for (int fd : closed) trace += " " + std::to_string(fd);
        SCOPED_TRACE(trace);
        for (const std::string& name : outputs) {
            fs::remove(dir / name);
            fs::remove(dir / (name + ".mseed"));
        }
        RunResult r = runTorvalClosing({"/V", "/M", "f*.wvm"}, dir, closed);
        EXPECT_EQ(r.exitCode, 0);
        for (const std::string& name : outputs) {
            EXPECT_TRUE(readFile(dir / name) == suds) << name;
            EXPECT_EQ(fs::file_size(dir / (name + ".mseed")), 3u * 4096) << name;
        }
    }
}

TEST(Hostile, PathsAreResolvedByTheSystem) {
    // real/sub is reached through the link "link"; link/.. is real, not ".".
    ScratchDir dir;
    fs::create_directories(dir.path / "real" / "sub");
    fs::create_directory_symlink(dir.path / "real" / "sub", dir.path / "link");
    const std::string inReal = recorderBytes(withStation("RRR"));
    const std::string inCwd = recorderBytes(withStation("CCC"));
    writeFile(dir.path / "real" / "x.wvm", inReal);
    writeFile(dir.path / "x.wvm", inCwd);
    writeFile(dir.path / "a.wvm", inCwd);

    // The file the path means is converted, and shown as given.
    RunResult r = runTorval({"link/../x.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, kBanner + (dir.path / "link/../x.wvm").string() + "\n");
    EXPECT_EQ(firstStationName(readFile(dir.path / "sx.wvm")), "RRRV");

    // An output directory through the link names real/, where the input itself lies.
    RunResult over = runTorval({"-Olink/..", "real/x.wvm"}, dir.path);
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_NE(over.out.find("ERROR: Output file is the input file: " +
                            (dir.path / "link/../x.wvm").string() + "\n"),
              std::string::npos)
        << over.out;
    EXPECT_TRUE(readFile(dir.path / "x.wvm") == inCwd);
    EXPECT_TRUE(readFile(dir.path / "real" / "x.wvm") == inReal);

    // Paths that name no recorder file do not fall back on one that text editing would find.
    for (const char* path : {"a.wvm/", "missing/../a.wvm", "a.wvm/."}) {
        SCOPED_TRACE(path);
        RunResult bad = runTorval({path}, dir.path);
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_NE(bad.out.find("ERROR: Unable to open: " + (dir.path / path).string() + "\n"),
                  std::string::npos)
            << bad.out;
    }
    EXPECT_FALSE(fs::exists(dir.path / "sa.wvm"));
}

TEST(Hostile, OutputsNeverReplaceLaterInputs) {
    struct Case {
        std::vector<std::string> args;
        std::string victim;  // the later input an output would replace
    };
    const Case cases[] = {
        {{"*.wvm"}, "sa.wvm"},                 // a.wvm and sa.wvm
        {{"a.wvm", "d/../sa.wvm"}, "sa.wvm"},  // the later input spelled otherwise
        {{"/M", "a.wvm", "sa.wvm.mseed"}, "sa.wvm.mseed"},
        {{"-Oout", "a.wvm", "out/a.wvm"}, "out/a.wvm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.victim);
        ScratchDir dir;
        fs::create_directories(dir.path / "d");
        fs::create_directories(dir.path / "out");
        writeFile(dir.path / "a.wvm", recorderBytes(withStation("AAA")));
        const std::string victim = recorderBytes(withStation("VVV"));
        writeFile(dir.path / c.victim, victim);
        RunResult r = runTorval(c.args, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("ERROR: Output file is a later input file of this run: "),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(readFile(dir.path / c.victim) == victim);
    }
}

TEST(Hostile, AnOutputOfTheRunIsNoLaterInput) {
    // The later input does not exist when the run begins: the run itself writes it.
    struct Case {
        std::vector<std::string> args;
        std::string written;  // the output named as a later input
    };
    const Case cases[] = {
        {{"/M", "a.wvm", "sa.wvm.mseed"}, "sa.wvm.mseed"},
        {{"a.wvm", "sa.wvm"}, "sa.wvm"},
        {{"-Oout", "a.wvm", "out/../out/a.wvm"}, "out/a.wvm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        ScratchDir dir;
        fs::create_directories(dir.path / "out");
        writeFile(dir.path / "a.wvm", recorderBytes(withStation("AAA")));
        RunResult r = runTorval(c.args, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.ends_with(
            "ERROR: Input file was written by this run: " + (dir.path / c.args.back()).string() +
            "\n       from " + (dir.path / "a.wvm").string() + "\n"))
            << r.out;
        EXPECT_TRUE(fs::exists(dir.path / c.written));
        EXPECT_FALSE(fs::exists(dir.path / ("s" + c.written)));
        EXPECT_FALSE(fs::exists(dir.path / "out" / "sa.wvm"));
    }
}

TEST(Hostile, OutputsNeverReplaceEarlierInputsOrEachOther) {
    // An output over an input converted earlier in the run, and a second output of the run
    // on a name the run has already written: refused before the file is touched.
    struct Case {
        std::vector<std::string> args;
        std::string victim;              // the file that must keep its content
        std::vector<std::string> first;  // a run that writes the victim first, if any
        std::string message;             // part of the refusal on standard output
    };
    const std::string earlier = "ERROR: Output file is an earlier input file of this run: ";
    const std::string again = "ERROR: Output file was already written by this run: ";
    const Case cases[] = {
        {{"*.wvm"}, "sx.wvm", {}, earlier},
        {{"sx.wvm", "x.wvm"}, "sx.wvm", {}, earlier},
        {{"r/c.wvm", "-Or", "t/c.wvm"}, "r/c.wvm", {}, earlier},
        // Input a writes sa.mseed, then input a.mseed would write its SUDS file there.
        {{"/M", "a", "a.mseed"}, "sa.mseed", {"/M", "a"}, again},
        {{"d1/x", "d2/x"}, "sx", {"d1/x"}, again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ScratchDir dir;
        for (const char* sub : {"r", "t", "d1", "d2"}) fs::create_directories(dir.path / sub);
        writeFile(dir.path / "sx.wvm", recorderBytes(withStation("SSS")));
        writeFile(dir.path / "x.wvm", recorderBytes(withStation("XXX")));
        writeFile(dir.path / "r" / "c.wvm", recorderBytes(withStation("RRR")));
        writeFile(dir.path / "t" / "c.wvm", recorderBytes(withStation("TTT")));
        writeFile(dir.path / "a", recorderBytes(withStation("AAA")));
        writeFile(dir.path / "a.mseed", recorderBytes(withStation("MMM")));
        writeFile(dir.path / "d1" / "x", recorderBytes(withStation("ONE")));
        writeFile(dir.path / "d2" / "x", recorderBytes(withStation("TWO")));
        if (!c.first.empty()) {
            ASSERT_EQ(runTorval(c.first, dir.path).exitCode, 0);
        }
        const std::string before = readFile(dir.path / c.victim);

        RunResult r = runTorval(c.args, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.message == again) {
            // Both inputs are named.
            const std::size_t n = c.args.size();
            EXPECT_NE(r.out.find("from " + (dir.path / c.args[n - 2]).string() +
                                 ", and again from " + (dir.path / c.args[n - 1]).string()),
                      std::string::npos)
                << r.out;
        }
        EXPECT_TRUE(readFile(dir.path / c.victim) == before);
    }
}

TEST(Hostile, SudsFileAsInputIsRefused) {
    // SUDS files shorter and longer than a recorder file's header.
    for (int64_t frames : {4, 200}) {
        SCOPED_TRACE(frames);
        ScratchDir dir;
        Recorder recorder;
        recorder.frames = frames;
        writeFile(dir.path / "a.wvm", recorderBytes(recorder));
        ASSERT_EQ(runTorval({"a.wvm"}, dir.path).exitCode, 0);
        RunResult r = runTorval({"/M", "sa.wvm"}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kBanner + (dir.path / "sa.wvm").string() +
                             "\nERROR: Input file is a SUDS file, not a recorder file: " +
                             (dir.path / "sa.wvm").string() + "\n");
        EXPECT_FALSE(fs::exists(dir.path / "ssa.wvm"));
        EXPECT_FALSE(fs::exists(dir.path / "ssa.wvm.mseed"));
    }
}

TEST(Hostile, TraceBeyondTheSudsLimitIsRefusedBeforeAnyOutput) {
    // 2^30 frames make traces of 2^31 bytes, one more than a SUDS data length holds. The file
    // is sparse: only its header takes room.
    ScratchDir dir;
    const fs::path input = dir.path / "big.wvm";
    writeFile(input, recorderBytes(withStation("BIG", 0)));
    std::error_code error;
    fs::resize_file(input, 1078 + 6 * (int64_t{1} << 30), error);
    if (error) GTEST_SKIP() << "no room for a sparse 6 GiB file: " << error.message();
    for (const char* sw : {"/V", "/M"}) {
        RunResult r = runTorval({sw, "big.wvm"}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("ERROR: Input file too large for a SUDS trace: " + input.string()),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(dir.path / "sbig.wvm"));
        EXPECT_FALSE(fs::exists(dir.path / "sbig.wvm.mseed"));
    }
}

TEST(Hostile, SudsinfoRefusesAFifoWithoutWaiting) {
    ScratchDir dir;
    const fs::path fifo = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult r = runSudsinfo({"pipe"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: pipe: not a regular file\n");
}

}  // namespace
}  // namespace tvtest
