// The miniSEED file written beside the SUDS file: read back with libmseed and compared with
// the recorder file the test built.
#include <gtest/gtest.h>
#include <libmseed.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "support.h"

namespace tvtest {
namespace {

struct Channel {
    std::string network, station, location;
    double rate = 0.0;
    hptime_t start = 0;
    std::vector<int32_t> samples;
    int records = 0;
};

struct MseedFile {
    bool ok = true;
    std::string problem;
    int records = 0;
    std::map<std::string, Channel> channels;  // by channel code
};

// Reads every record, checking on the way that each is a 4096-byte Steim-2 record with
// blockette 1000 and continues its channel without a gap (start time and sequence number).
MseedFile readMseed(const fs::path& path) {
    MseedFile file;
    MSFileParam* param = nullptr;
    MSRecord* record = nullptr;
    std::map<std::string, int> sequence;
    int status = 0;
    while ((status = ms_readmsr_r(&param, &record, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) ==
           MS_NOERROR) {
        ++file.records;
        Channel& channel = file.channels[record->channel];
        std::string where =
            std::string(record->channel) + " record " + std::to_string(channel.records) + ": ";
        if (record->reclen != 4096 || record->encoding != DE_STEIM2 ||
            record->Blkt1000 == nullptr || record->sampletype != 'i') {
            file.ok = false;
            file.problem += where + "not a 4096-byte Steim-2 record\n";
        }
        if (channel.records == 0) {
            channel.network = record->network;
            channel.station = record->station;
            channel.location = record->location;
            channel.rate = record->samprate;
            channel.start = record->starttime;
        } else {
            hptime_t expected =
                channel.start + static_cast<hptime_t>(channel.samples.size()) * HPTMODULUS / 200;
            if (record->starttime != expected ||
                record->sequence_number != sequence[record->channel] + 1) {
                file.ok = false;
                file.problem += where + "does not continue the channel\n";
            }
        }
        sequence[record->channel] = record->sequence_number;
        const auto* values = static_cast<const int32_t*>(record->datasamples);
        channel.samples.insert(channel.samples.end(), values, values + record->numsamples);
        ++channel.records;
    }
    if (status != MS_ENDOFFILE) {
        file.ok = false;
        file.problem += std::string("read error: ") + ms_errorstr(status) + "\n";
    }
    ms_readmsr_r(&param, &record, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    return file;
}

constexpr const char* kCodes[3] = {"EHZ", "EHN", "EHE"};

// 12:34:56 on 4 February 1990, the start time of the test recorder files.
hptime_t testStartTime() {
    std::tm when{};
    when.tm_year = 90;
    when.tm_mon = 1;
    when.tm_mday = 4;
    when.tm_hour = 12;
    when.tm_min = 34;
    when.tm_sec = 56;
    return static_cast<hptime_t>(::timegm(&when)) * HPTMODULUS;
}

void expectChannels(const MseedFile& file, const std::string& network, const std::string& station,
                    int64_t frames) {
    ASSERT_TRUE(file.ok) << file.problem;
    ASSERT_EQ(file.channels.size(), 3u);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(kCodes[c]);
        ASSERT_EQ(file.channels.count(kCodes[c]), 1u);
        const Channel& channel = file.channels.at(kCodes[c]);
        EXPECT_EQ(channel.network, network);
        EXPECT_EQ(channel.station, station);
        EXPECT_EQ(channel.location, "");
        EXPECT_EQ(channel.rate, 200.0);
        EXPECT_EQ(channel.start, testStartTime());
        ASSERT_EQ(channel.samples.size(), static_cast<std::size_t>(frames));
        int64_t wrong = 0;
        for (int64_t i = 0; i < frames; ++i)
            if (channel.samples[static_cast<std::size_t>(i)] != sampleAt(i, c)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(MiniSeed, EverySampleWithCodesRateAndStartTime) {
    // 800000 frames: four blocks of the sample pass, packed two at a time, so records continue
    // across blocks and every buffer and packer of the pass is used.
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 800000;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    RunResult r = runTorval({"/V", "/M", "x.wvm"}, dir.path);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    MseedFile file = readMseed(dir.path / "sx.wvm.mseed");
    expectChannels(file, "XX", "ABC", recorder.frames);
    EXPECT_EQ(fs::file_size(dir.path / "sx.wvm.mseed"),
              4096u * static_cast<unsigned>(file.records));
    // The verbose lines name the file and its record count.
    EXPECT_NE(r.out.find("\nminiSEED file: " + (dir.path / "sx.wvm.mseed").string() + ", " +
                         std::to_string(file.records) + " records\n\n"),
              std::string::npos)
        << r.out;
    // The SUDS file is the one written without "/M".
    ExpectedFile expected;
    expected.latitude = 34.0 + 12.0 / 60 + 30.0 / 3600;
    expected.longitude = -(118.0 + 30.0 / 60);
    expected.elevation = 1234.0f;
    expected.startTime = static_cast<double>(testStartTime() / HPTMODULUS);
    expected.frames = recorder.frames;
    EXPECT_TRUE(readFile(dir.path / "sx.wvm") == expectedSuds(expected));
}

TEST(MiniSeed, ShortStationCodeIsTrimmed) {
    ScratchDir dir;
    Recorder recorder;
    recorder.lines[7] = "k2";  // read as "k2" and its line end
    recorder.frames = 10;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    RunResult r = runTorval({"-m", "x.wvm"}, dir.path);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectChannels(readMseed(dir.path / "sx.wvm.mseed"), "XX", "K2", recorder.frames);
}

TEST(MiniSeed, StationsAndTimesMiniSeedCannotCarryGetNoFile) {
    // The SUDS file is written either way and the run goes on with exit code 0.
    struct Case {
        std::string station;  // header line 8
        std::string date;     // header line 3
        int64_t frames;
        std::string warning;  // "" when the miniSEED file is written
    };
    const std::string badCode = "WARNING: Station code \"";
    // Which sample lies outside, with its whole year.
    auto badTime = [](const std::string& which, const std::string& when) {
        return "WARNING: The recording's " + which + " sample, " + when +
               ", lies outside the years 1900 to 2100 of miniSEED records";
    };
    const Case cases[] = {
        {"\xE9\xE9\xE9", "12:34:56 02/04/90", 10, badCode + "\\xE9\\xE9\\xE9\" is not 1 to 5"},
        {"A.B", "12:34:56 02/04/90", 10, badCode + "A.B\" is not 1 to 5"},
        {"A_B", "12:34:56 02/04/90", 10, badCode + "A_B\" is not 1 to 5"},
        {"A B", "12:34:56 02/04/90", 10, badCode + "A B\" is not 1 to 5"},
        {"\x01"
         "BC",
         "12:34:56 02/04/90", 10, badCode + "\\x01BC\" is not 1 to 5"},
        {"", "12:34:56 02/04/90", 10, badCode + "  \\x0A\" is not 1 to 5"},
        // Years above 70 are 19xx: 10900.
        {"ABC", "12:00:00 06/15/9000", 10, badTime("first", "06/15/10900 12:00:00.000")},
        {"ABC", "12:00:00 06/15/250", 10, badTime("first", "06/15/2150 12:00:00.000")},
        {"ABC", "23:59:59 12/31/-101", 10, badTime("first", "12/31/1899 23:59:59.000")},
        {"ABC", "00:00:00 01/01/-100", 10, ""},  // 1900
        // 2100: the last sample 0.995 s or 1.995 s after 23:59:59.
        {"ABC", "23:59:59 12/31/200", 200, ""},
        {"ABC", "23:59:59 12/31/200", 400, badTime("last", "01/01/2101 00:00:00.995")},
        // A year beyond the time library is a rejected date: time 0.0, which miniSEED holds.
        {"ABC", "12:00:00 06/15/99999", 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station + " " + c.date);
        ScratchDir dir;
        Recorder recorder;
        recorder.lines[2] = c.date;
        recorder.lines[7] = c.station;
        recorder.frames = c.frames;
        writeFile(dir.path / "x.wvm", recorderBytes(recorder));
        RunResult r = runTorval({"/M", "x.wvm", "/V"}, dir.path);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(fs::file_size(dir.path / "sx.wvm"), 528u + 6 * c.frames);
        if (c.warning.empty()) {
            EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
            MseedFile file = readMseed(dir.path / "sx.wvm.mseed");
            EXPECT_TRUE(file.ok) << file.problem;
            EXPECT_EQ(file.channels["EHE"].samples.size(), static_cast<std::size_t>(c.frames));
        } else {
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("; no miniSEED file for: " + (dir.path / "x.wvm").string()),
                      std::string::npos)
                << r.out;
            EXPECT_FALSE(fs::exists(dir.path / "sx.wvm.mseed"));
        }
    }
}

TEST(MiniSeed, RecordingWithoutFrames) {
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 0;
    recorder.trailing = "\x01\x02\x03";  // less than a frame
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    RunResult r = runTorval({"/V", "/M", "x.wvm"}, dir.path);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // libmseed packs no record without samples: the file is there and empty.
    EXPECT_EQ(fs::file_size(dir.path / "sx.wvm.mseed"), 0u);
    EXPECT_NE(r.out.find(", 0 records\n"), std::string::npos) << r.out;
}

TEST(MiniSeed, NetworkCodeForms) {
    struct Case {
        std::vector<std::string> switches;
        std::string network;
        std::string warning;  // the argument warned about, if any
    };
    const Case cases[] = {
        {{}, "XX", ""},
        {{"/Nbk"}, "BK", ""},
        {{"-n7"}, "7", ""},
        {{"/NAB", "/Nabc"}, "AB", "/Nabc"},
        {{"/NAB", "/N"}, "AB", "/N"},
        {{"/N-x"}, "XX", "/N-x"},
        {{"/N\xC3\xA9"}, "XX", "/N\xC3\xA9"},
    };
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 3;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network + " " + c.warning);
        std::vector<std::string> args = c.switches;
        args.insert(args.end(), {"/M", "x.wvm"});
        RunResult r = runTorval(args, dir.path);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string warning =
            "WARNING: Network code is not one or two letters or digits: " + c.warning + "\n\n";
        EXPECT_EQ(r.out.find(warning) != std::string::npos, !c.warning.empty()) << r.out;
        expectChannels(readMseed(dir.path / "sx.wvm.mseed"), c.network, "ABC", recorder.frames);
    }
}

TEST(MiniSeed, SwitchAppliesToTheFilesAfterIt) {
    ScratchDir dir;
    fs::create_directories(dir.path / "out");
    Recorder recorder;
    recorder.frames = 5;
    for (const char* name : {"a.wvm", "b.wvm", "c.wvm"})
        writeFile(dir.path / name, recorderBytes(recorder));
    RunResult r = runTorval({"a.wvm", "/M", "b.wvm", "-Oout", "c.wvm"}, dir.path);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "sa.wvm.mseed"));
    EXPECT_TRUE(fs::exists(dir.path / "sb.wvm.mseed"));
    EXPECT_TRUE(fs::exists(dir.path / "out" / "c.wvm.mseed"));
    EXPECT_TRUE(fs::exists(dir.path / "out" / "c.wvm"));
}

TEST(MiniSeed, FilesThatCannotBeWrittenOrWouldBeAnInput) {
    // A device, a link into a missing directory, a file in a directory nobody may write to
    // (sysfs refuses new files even to root), a directory in the file's place, and a link to
    // the input: each an error with exit code 1 that stops the run at that file.
    struct Case {
        std::string name;
        std::string target;  // what sx.wvm.mseed is made to be
        std::string err;     // expected standard error (its start), "" when on stdout
        std::string out;     // expected end of standard output
    };
    ScratchDir dir;
    const std::string mseed = (dir.path / "sx.wvm.mseed").string();
    const Case cases[] = {
        {"device", "/dev/full",
         "ERROR: Unable to open file: " + mseed + "\n       Not a regular file\n\n", ""},
        {"link into a missing directory", "nosuch/file",
         "ERROR: Unable to open file: " + mseed + "\n       Symbolic link leads nowhere: " +
             (dir.path / "nosuch/file").string() + "\n\n",
         ""},
        {"file in an unwritable directory", "/sys/devices/system/cpu/online",
         "ERROR: Unable to open file: " + mseed + "\n       ", ""},
        {"directory", "", "ERROR: Unable to open file: " + mseed + "\n       Is a directory\n\n",
         ""},
        {"input", "x.wvm", "", "ERROR: Output file is the input file: " + mseed + "\n"},
    };
    Recorder recorder;
    recorder.frames = 2000;
    const std::string original = recorderBytes(recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path / "x.wvm", original);
        writeFile(dir.path / "y.wvm", original);
        fs::remove_all(mseed);
        if (c.target.empty()) {
            fs::create_directory(mseed);
        } else {
            fs::create_symlink(c.target, mseed);
        }
        RunResult r = runTorval({"/M", "x.wvm", "y.wvm"}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        if (!c.err.empty()) {
            EXPECT_TRUE(r.err.ends_with("\n\n")) << r.err;
        }
        EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
        EXPECT_FALSE(fs::exists(dir.path / "sy.wvm"));
        EXPECT_TRUE(readFile(dir.path / "x.wvm") == original);
        fs::remove_all(mseed);
    }
}

}  // namespace
}  // namespace tvtest
