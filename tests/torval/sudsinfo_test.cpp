// The sudsinfo reader on converted, truncated and foreign files.
#include <gtest/gtest.h>

#include "support.h"

namespace tvtest {
namespace {

TEST(Sudsinfo, ListsAConvertedFile) {
    ScratchDir dir;
    Recorder recorder;
    // Ten frames give 20 data bytes a channel. The converted file is then a Detector of 36 bytes,
    // three StationComp of 88 and three DescripTrace of 76 + 20: 36 + 264 + 288 = 588, with the
    // last trace at byte 492.
    recorder.frames = 10;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    ASSERT_EQ(runTorval({"x.wvm"}, dir.path).exitCode, 0);

    RunResult r = runSudsinfo({"sx.wvm"}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string expectedLines[] = {
        "  byte 0: tag 28 Detector, struct length 24, data length 0\n",
        "    network node id: TORVX     \n",
        "    version number: 1.100000\n",
        "  byte 124: tag 5 StationComp, struct length 76, data length 0\n",
        "    station/component.station name: ABCN \n",
        "    latitude:   34.20833\n",
        "    longitude: -118.50000\n",
        "    channel: 2\n",
        "  byte 492: tag 7 DescripTrace, struct length 64, data length 20\n",
        "    initial sample time: 02/04/90 12:34:56.000 (634134896.000)\n",
        "    samples: 10, first " + std::to_string(sampleAt(0, 2)) + ", last " +
            std::to_string(sampleAt(9, 2)) + "\n",
        "  7 structures, 588 bytes\n",
    };
    // The lines are searched for one by one, so their order and any further output stay unchecked.
    for (const std::string& line : expectedLines) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
}

TEST(Sudsinfo, RefusesTruncatedAndForeignFiles) {
    ScratchDir dir;
    Recorder recorder;
    recorder.frames = 10;
    writeFile(dir.path / "x.wvm", recorderBytes(recorder));
    ASSERT_EQ(runTorval({"x.wvm"}, dir.path).exitCode, 0);
    const std::string whole = readFile(dir.path / "sx.wvm");

    // The cuts fall inside the first 12-byte tag, inside a body (the StationComp at byte 36 runs
    // to byte 124) and one byte before the end of the last samples.
    const std::pair<std::size_t, const char*> cuts[] = {
        {5, "truncated structure tag at byte 0"},
        {100, "truncated StationComp at byte 36"},
        {whole.size() - 1, "truncated data of DescripTrace at byte 492"},
    };
    for (const auto& [size, message] : cuts) {
        writeFile(dir.path / "cut.sds", whole.substr(0, size));
        RunResult r = runSudsinfo({"cut.sds"}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
                  std::string("ERROR: cut.sds: ") + message +
                      (size == whole.size() - 1 ? ": 20 bytes announced, 19 present\n" : "\n"));
    }
    // The text is longer than the 12 bytes of a tag, so it is refused for its content and not as
    // truncated.
    writeFile(dir.path / "foreign.txt", "just some text, long enough for a tag\n");
    RunResult foreign = runSudsinfo({"foreign.txt"}, dir.path);
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(foreign.err, "ERROR: foreign.txt: not a SUDS file (no structure tag at byte 0)\n");

    RunResult missing = runSudsinfo({"missing.sds"}, dir.path);
    EXPECT_EQ(missing.exitCode, 1);
    // rfind with position 0 can match only at the start, so this pins the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(missing.err.rfind("ERROR: Unable to open: missing.sds", 0), 0u);
}

}  // namespace
}  // namespace tvtest
