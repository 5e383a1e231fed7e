// How header lines become station, coordinates, elevation and start time in the output.
#include <gtest/gtest.h>

#include "support.h"

namespace tvtest {
namespace {

// Expected coordinates are compared exactly, without a tolerance, so they are built by multiplying
// with this rounded reciprocal. Dividing by 60 or 3600 instead could change the last bit and fail
// a case.
constexpr double kSixtieth = 1.0 / 60;

// One row of the table below: the header lines to write and the values that must come back from
// channel 1's structures. Elevation is a float because it is read back as 32 bits, while the other
// numbers are doubles.
struct HeaderCase {
    const char* name;
    std::vector<std::string> lines;
    std::string stationName;  // the 5 bytes of channel 1's "station name"
    double latitude;
    double longitude;
    float elevation;
    double startTime;
};

// Starts from the default recorder's lines and overwrites the chosen ones. Numbers count from 1,
// so {3, text} replaces lines[2]. There is no bounds check: a number must lie between 1 and the
// count of default lines. If a number is repeated, the last change wins.
std::vector<std::string> withLines(std::vector<std::pair<int, std::string>> changes) {
    std::vector<std::string> lines = Recorder{}.lines;
    for (auto& [number, text] : changes) lines[static_cast<std::size_t>(number - 1)] = text;
    return lines;
}

TEST(Header, FieldsReadFromTheTextLines) {
    const double lat = 34 + 12 * kSixtieth + 30 * kSixtieth * kSixtieth;
    // The explicit length 5 keeps the station's trailing zero byte, which a plain literal would
    // drop. The year rows pin the century switch: 70 gives 36525 days after 1970, 71 gives 365. In
    // the signed row, minutes and seconds are added to the negative degrees, so -34, 12, 30 gives
    // about -33.79, and S leaves that negative.
    const HeaderCase cases[] = {
        {"reference", withLines({}), std::string("ABCV\0", 5), lat, -118.5, 1234, 634134896.0},
        {"year 70 is 2070", withLines({{3, "00:00:00 01/01/70"}}), std::string("ABCV\0", 5), lat,
         -118.5, 1234, 3155760000.0},
        {"year 71 is 1971", withLines({{3, "00:00:00 01/01/71"}}), std::string("ABCV\0", 5), lat,
         -118.5, 1234, 31536000.0},
        {"short date line: year 9", withLines({{3, "12:34:56 02/04/9"}}), std::string("ABCV\0", 5),
         lat, -118.5, 1234, 1233750896.0},
        {"short station line keeps its line end", withLines({{8, "ab"}}), std::string("AB\nV\0", 5),
         lat, -118.5, 1234, 634134896.0},
        {"long station line", withLines({{8, "abcd"}}), std::string("ABCV\0", 5), lat, -118.5, 1234,
         634134896.0},
        {"no degree sign, no comma", withLines({{9, "34 N"}, {10, "118 E"}}),
         std::string("ABCV\0", 5), 34.0, 118.0, 1234, 634134896.0},
        {"no comma",
         withLines({{9,
                     "34\xF8"
                     "12 S"},
                    {10, "118,30 W"}}),
         std::string("ABCV\0", 5), -(34 + 12 * kSixtieth), -(118 + 30 * kSixtieth * kSixtieth),
         1234, 634134896.0},
        {"hemisphere letter makes signed degrees negative",
         withLines({{9,
                     "-34\xF8"
                     "12,30 S"},
                    {10,
                     "-118\xF8"
                     "30,00 E"}}),
         std::string("ABCV\0", 5), -(34 - 12 * kSixtieth - 30 * kSixtieth * kSixtieth),
         -118 + 30 * kSixtieth, 1234, 634134896.0},
        {"signed elevation", withLines({{11, "  -15 m"}}), std::string("ABCV\0", 5), lat, -118.5,
         -15, 634134896.0},
        {"Ctrl-Z ends the header text", withLines({{9, "\x1A"}}), std::string("ABCV\0", 5), 0.0,
         0.0, 0, 634134896.0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Recorder recorder;
        recorder.lines = c.lines;
        recorder.frames = 1;
        writeFile(dir.path / "x.wvm", recorderBytes(recorder));
        RunResult r = runTorval({"x.wvm"}, dir.path);
        // Without a successful run there is no output to decode, so a failure here ends the whole
        // test, not just this case.
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        std::string out = readFile(dir.path / "sx.wvm");
        // Field offsets are counted from 12 bytes into the structure: station name at 4, latitude
        // at 16, longitude at 24 and elevation at 32.
        const std::size_t body = kFirstStationComp + 12;
        EXPECT_EQ(out.substr(body + 4, 5), c.stationName);
        EXPECT_EQ(f64At(out, body + 16), c.latitude);
        EXPECT_EQ(f64At(out, body + 24), c.longitude);
        EXPECT_EQ(f32At(out, body + 32), c.elevation);
        // The second argument must equal the frame count written above, here 1. The two twelves
        // add up to the 24 used for the start time in the other tests.
        EXPECT_EQ(f64At(out, descripTraceAt(1, 1) + 12 + 12), c.startTime);
    }
}

TEST(Header, LinesLongerThan78CharactersAreSplit) {
    // The first line's remainder counts as line 2, so the date is read from the second text
    // line and the station from the seventh.
    ScratchDir dir;
    Recorder recorder;
    recorder.lines = {
        std::string(100, 'X'), "12:34:56 02/04/90", "", "", "", "", "XYZ", "", "", ""};
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    ASSERT_EQ(runTorval({"x.wvm"}, dir.path).exitCode, 0);
    std::string out = readFile(dir.path / "sx.wvm");
    EXPECT_EQ(out.substr(kFirstStationComp + 12 + 4, 4), "XYZV");
    EXPECT_EQ(f64At(out, descripTraceAt(1, recorder.frames) + 24), 634134896.0);
}

TEST(Header, RejectedDateWarnsAndConvertsWithTimeZero) {
    // 1990 is not a leap year, so 29 February is rejected. In the last row 1900 is added to
    // 2147483647, and the warning must show the sum unwrapped although it exceeds a 32-bit int.
    const std::pair<const char*, const char*> cases[] = {
        {"12:00:00 02/29/90", "WARNING: Bad day value: 29"},
        {"12:00:00 13/01/90", "WARNING: Bad month value: 13"},
        {"12:00:00 06/15/2147483647",
         "WARNING: Year value out of range: 2147485547 in the start date (header line 3) of "},
    };
    for (const auto& [line, warning] : cases) {
        SCOPED_TRACE(line);
        ScratchDir dir;
        Recorder recorder;
        recorder.lines[2] = line;
        writeFile(dir.path / "x.wvm", recorderBytes(recorder));
        RunResult r = runTorval({"x.wvm"}, dir.path);
        EXPECT_EQ(r.exitCode, 0);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. It lets the year warning's expected text stop before the file name.
        EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_EQ(r.out, kBanner + (dir.path / "x.wvm").string() + "\n");
        std::string out = readFile(dir.path / "sx.wvm");
        EXPECT_EQ(f64At(out, descripTraceAt(1, recorder.frames) + 24), 0.0);
    }
    // A leap year's 29 February is fine.
    ScratchDir dir;
    Recorder recorder;
    recorder.lines[2] = "00:00:00 02/29/92";
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    RunResult r = runTorval({"x.wvm"}, dir.path);
    EXPECT_EQ(r.err, "");
    // 29 February 1992 is day 8094 after 1 January 1970, and 8094 * 86400 is 699321600.
    EXPECT_EQ(f64At(readFile(dir.path / "sx.wvm"), descripTraceAt(1, recorder.frames) + 24),
              699321600.0);
}

TEST(Header, MissingLinesCountAsEmptyForEveryFile) {
    // The second file has only two header lines: nothing of the first file's header may leak
    // into it. Zero padding reads as empty lines (an empty date line is a rejected date); a
    // Ctrl-Z ends the header text outright.
    struct Case {
        std::vector<std::string> lines;
        std::string station;
        // Start of the expected standard error text; empty means that nothing may be printed
        // there.
        std::string warning;
    };
    // With zero padding the absent station characters come out as three spaces before the V. After
    // Ctrl-Z there are none, so V comes first.
    const Case cases[] = {
        {{"KR70", "TEST"}, std::string("   V\0", 5), "WARNING: Bad day value: 0"},
        {{"KR70", "TEST", "\x1A"}, std::string("V\0", 2), ""},
    };
    for (const auto& [lines, station, warning] : cases) {
        ScratchDir dir;
        // The complete header has to be converted first, in the same run, so that any value kept
        // from it would show up in the second output.
        writeFile(dir.path / "a.wvm", recorderBytes(Recorder{}));
        Recorder shortHeader;
        shortHeader.lines = lines;
        writeFile(dir.path / "b.wvm", recorderBytes(shortHeader));
        RunResult r = runTorval({"a.wvm", "b.wvm"}, dir.path);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.err.substr(0, warning.size()), warning);
        // The prefix check above passes for any text when no warning is expected, so this line
        // catches an unexpected one.
        EXPECT_EQ(r.err.empty(), warning.empty());

        std::string out = readFile(dir.path / "sb.wvm");
        const std::size_t body = kFirstStationComp + 12;
        EXPECT_EQ(out.substr(body + 4, station.size()), station);
        EXPECT_EQ(f64At(out, body + 16), 0.0);
        EXPECT_EQ(f64At(out, body + 24), 0.0);
        EXPECT_EQ(f32At(out, body + 32), 0.0f);
        EXPECT_EQ(f64At(out, descripTraceAt(1, shortHeader.frames) + 24), 0.0);
        // The fixed part is 300 bytes before the first trace plus 76 ahead of each of three
        // channels' samples, 528 in all. Each frame adds three 2-byte samples, so four frames give
        // 552.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(528 + 6 * shortHeader.frames));
    }
}

}  // namespace
}  // namespace tvtest
