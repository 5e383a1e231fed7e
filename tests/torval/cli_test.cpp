// The converter as a user runs it: output bytes, console text, switches, naming, wildcards.
#include <gtest/gtest.h>

#include "support.h"

namespace tvtest {
namespace {

const double kLatitude = 34 + 12 * (1.0 / 60) + 30 * (1.0 / 60) * (1.0 / 60);  // 34°12,30 N
// West is negative, as south is for latitudes.
const double kLongitude = -118.5;                                              // 118°30,00 W
// Seconds since 1970-01-01, with the clock time taken as it stands and no zone offset added.
const double kStart = 634134896.0;  // 1990-02-04 12:34:56

// Describes the output for a Recorder left at its defaults apart from the frame count. Tests that
// change the recorder's position must overwrite the same fields here, as OutputBytesMatchTheLayout
// does.
ExpectedFile defaultExpected(int64_t frames) {
    ExpectedFile e;
    e.latitude = kLatitude;
    e.longitude = kLongitude;
    e.elevation = 1234.0f;
    e.startTime = kStart;
    e.frames = frames;
    return e;
}

// One input and its expected result: the two text lines go into the recorder's header, while
// latitude and longitude are the decimal degrees they must turn into. `trailing` holds bytes put
// after the last whole frame.
struct ConversionCase {
    const char* name;
    int64_t frames;
    std::string trailing;
    std::string latitudeLine;
    std::string longitudeLine;
    double latitude;
    double longitude;
};

TEST(Conversion, OutputBytesMatchTheLayout) {
    // The literals are split after \xF8 because a hex escape swallows every hex digit that
    // follows, and the minutes would become part of it. In the last row 12°30,00 S gives -(12 +
    // 30/60) = -12.5 and 7°15,00 E gives 7.25.
    const ConversionCase cases[] = {
        {"header only", 0, "",
         "34\xF8"
         "12,30 N",
         "118\xF8"
         "30,00 W",
         kLatitude, kLongitude},
        {"partial last frame ignored", 5, "\x01\x02\x03\x04\x05",
         "34\xF8"
         "12,30 N",
         "118\xF8"
         "30,00 W",
         kLatitude, kLongitude},
        {"many blocks", 150001, "",
         "34\xF8"
         "12,30 N",
         "118\xF8"
         "30,00 W",
         kLatitude, kLongitude},
        {"south and east", 3, "",
         "12\xF8"
         "30,00 S",
         "7\xF8"
         "15,00 E",
         -12.5, 7.25},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Recorder recorder;
        recorder.frames = c.frames;
        recorder.trailing = c.trailing;
        recorder.lines[8] = c.latitudeLine;
        recorder.lines[9] = c.longitudeLine;
        writeFile(dir.path / "x.wvm", recorderBytes(recorder));

        RunResult r = runTorval({"x.wvm"}, dir.path);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The whole console text is compared, so a stray warning fails too. The path is shown in
        // full although the argument was relative.
        EXPECT_EQ(r.out, kBanner + (dir.path / "x.wvm").string() + "\n");
        EXPECT_EQ(r.err, "");

        ExpectedFile e = defaultExpected(c.frames);
        e.latitude = c.latitude;
        e.longitude = c.longitude;
        std::string output = readFile(dir.path / "sx.wvm");
        // The output is 528 bytes plus 6 for each frame. Five frames with five trailing bytes
        // still give 528 + 30 = 558, and 150001 frames give 900534.
        EXPECT_EQ(output.size(), static_cast<std::size_t>(528 + 6 * c.frames));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files, which run
        // to 900534 bytes in the largest case.
        EXPECT_TRUE(output == expectedSuds(e)) << "output differs from the expected layout";
    }
}

TEST(Console, VerboseAndStartTimeLines) {
    ScratchDir dir;
    Recorder recorder;
    // 360000 frames at 200 a second make the 1800.00 seconds expected in the console text.
    recorder.frames = 360000;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    const std::string in = (dir.path / "x.wvm").string();
    const std::string out = (dir.path / "sx.wvm").string();
    // The first two channel lines end in a bare carriage return, so on a terminal each is
    // overwritten by the next; only the third moves on to a new line.
    const std::string channels =
        "Processing channel: 1 - station: ABCV\rProcessing channel: 2 - station: ABCN\r"
        "Processing channel: 3 - station: ABCE\r\n\n";
    const std::string head = " Input filespec: " + in + "\nOutput filespec: " + out +
                             "\n\nSample rate: 200.00 sps\nRecord length: 1800.00 seconds\n";

    RunResult verbose = runTorval({"/V", "x.wvm"}, dir.path);
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.out, kBanner + head + channels);

    // "-d" is "/D"; a whole word beginning with V acts as "/V".
    for (const char* sw : {"/D", "-d"}) {
        // /D prints everything /V does and adds the start time between the header lines and the
        // channels.
        RunResult withTime = runTorval({sw, "x.wvm"}, dir.path);
        EXPECT_EQ(withTime.out, kBanner + head + "IST: 02/04/90 12:34:56.000\n" + channels) << sw;
    }
    EXPECT_EQ(runTorval({"/verbose", "x.wvm"}, dir.path).out, kBanner + head + channels);
    // Every run above writes the same sx.wvm, so this checks what the last one left: the console
    // switches must not alter the output.
    EXPECT_TRUE(readFile(out) == expectedSuds(defaultExpected(360000)));
}

TEST(Console, UsageText) {
    const std::string usage =
        "Usage: TORVAL [switches] inputfilespec <\xE2\x94\x98\n\n"
        "inputfilespec:\n"
        "   This program performs wildcard expansion on the input\n"
        "   file specification.  Any DOS legal wildcard expression\n"
        "   is allowed. (e.g. *.*, *.WVM, 900204??.WVM)\n\n"
        "switches:\n"
        "   /V      Verbose - display; sample rate, record length, initial\n"
        "           sample time and station names for each file. (off)\n"
        "   /Opath  Output path - alternate destination directory for output\n"
        "           SUDS files. (same dir as inputfile)\n\n"
        "() indicates the default.  Arguments are not case sensitive.\n\n"
        "Output files are demultiplexed SUDS files with the same base name as\n"
        "the input file and a .DMX extension.  This program returns error\n"
        "code 1 if an error occurs, 0 for successful execution.\n";
    ScratchDir dir;
    // In these calls the '?' is the first or second character, and even a name such as
    // 9?0204AB.WVM gets the usage text. In ExpansionRules it comes later, after "data/", and works
    // as a wildcard.
    const std::vector<std::vector<std::string>> calls = {
        {}, {"/?"}, {"-?"}, {"?"}, {"9?0204AB.WVM"}};
    for (const auto& args : calls) {
        RunResult r = runTorval(args, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kBanner + usage) << (args.empty() ? "no arguments" : args[0]);
    }
}

TEST(Switches, OnlySwitchesUnknownSwitchAndOrder) {
    ScratchDir dir;
    writeFile(dir.path / "a.wvm", recorderBytes(Recorder{}));
    writeFile(dir.path / "b.wvm", recorderBytes(Recorder{}));

    RunResult only = runTorval({"/V"}, dir.path);
    // A switch without a file is a successful run that does nothing, unlike an empty command line,
    // which prints the usage text and returns 1.
    EXPECT_EQ(only.exitCode, 0);
    EXPECT_EQ(only.out, kBanner);

    // A switch affects only what follows it; an unknown one warns and the run goes on.
    RunResult r = runTorval({"a.wvm", "/X", "/V", "b.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 0);
    // Had /V reached back to a.wvm, " Input filespec: " would stand here in place of the bare
    // path.
    EXPECT_EQ(r.out.substr(0, kBanner.size() + (dir.path / "a.wvm").string().size() + 1),
              kBanner + (dir.path / "a.wvm").string() + "\n");
    // One search string ties the warning to the verbose header of b.wvm, which shows that /X was
    // skipped and the /V after it still took effect.
    EXPECT_NE(r.out.find("\nWARNING: Unrecognized command-line switch: /X\n\n Input filespec: " +
                         (dir.path / "b.wvm").string()),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(dir.path / "sa.wvm"));
    EXPECT_TRUE(fs::exists(dir.path / "sb.wvm"));
}

TEST(Naming, OutputPathRules) {
    struct Case {
        std::vector<std::string> switches;
        std::string expected;  // relative to the scratch directory
    };
    ScratchDir dir;
    fs::create_directories(dir.path / "Data");
    fs::create_directories(dir.path / "work");
    fs::create_directories(dir.path / "out");
    fs::create_directories(dir.path / "work" / "loc");
    writeFile(dir.path / "Data" / "X.Wvm", recorderBytes(Recorder{}));
    const std::string absOut = (dir.path / "out").string();
    // Without a usable output path the file goes to the current directory, here work and not the
    // input's Data, with an "s" before its name. An existing /O directory takes the name
    // unchanged. A missing directory falls back to the default without an error, and an empty /O
    // cancels an earlier one.
    const Case cases[] = {
        {{}, "work/sX.Wvm"},
        {{"/Oloc"}, "work/loc/X.Wvm"},
        {{"-O../out"}, "out/X.Wvm"},
        {{"-O../out/"}, "out/X.Wvm"},
        {{"-O" + absOut}, "out/X.Wvm"},
        {{"/O"}, "work/sX.Wvm"},
        {{"/Onone"}, "work/sX.Wvm"},
        {{"-O../out", "/O"}, "work/sX.Wvm"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.switches;
        args.push_back("../Data/./X.Wvm");
        RunResult r = runTorval(args, dir.path / "work");
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The input is shown as given behind the current directory, its case kept.
        EXPECT_EQ(r.out, kBanner + (dir.path / "work" / "../Data/./X.Wvm").string() + "\n");
        EXPECT_TRUE(fs::exists(dir.path / c.expected)) << c.expected;
        // Several rows expect the same file, so a leftover from one row would let the next pass
        // without writing anything.
        fs::remove(dir.path / c.expected);
    }
}

TEST(Wildcards, ExpansionRules) {
    ScratchDir dir;
    fs::create_directories(dir.path / "data" / "dir1");
    for (const char* name : {"b.wvm", "A.WVM", "c.WVm", ".h.wvm"})
        writeFile(dir.path / "data" / name, recorderBytes(Recorder{}));
    writeFile(dir.path / "data" / "notes.txt", "not a recorder file");
    const fs::path data = dir.path / "data";

    // Matched without regard to case, hidden names skipped, sorted by bytes, directory kept.
    RunResult r = runTorval({"data/?.wVm"}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The names come out as they are spelled on disk, not as in the pattern, and in sorted order
    // although b.wvm was created first.
    EXPECT_EQ(r.out, kBanner + (data / "A.WVM").string() + "\n" + (data / "b.wvm").string() + "\n" +
                         (data / "c.WVm").string() + "\n");
    // The output lands in the current directory, not beside its input in data.
    EXPECT_TRUE(fs::exists(dir.path / "sA.WVM"));
    EXPECT_FALSE(fs::exists(dir.path / "s.h.wvm"));

    // A pattern without matches is passed on and fails to open.
    RunResult none = runTorval({"data/*.xyz"}, dir.path);
    EXPECT_EQ(none.exitCode, 1);
    // The pattern itself is treated as a file name, so it is announced like any input before the
    // error.
    EXPECT_EQ(none.out, kBanner + (data / "*.xyz").string() +
                            "\nERROR: Unable to open: " + (data / "*.xyz").string() + "\n");

    // A match that is a directory stops the run.
    RunResult sub = runTorval({"data/d*"}, dir.path);
    EXPECT_EQ(sub.exitCode, 1);
    // dir1 is the only name in data that begins with "d", so the error can come only from the
    // directory.
    EXPECT_NE(sub.out.find("ERROR: Unable to open: " + (data / "dir1").string() + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tvtest
