// The SUDS file layer: handle table, tags, data pieces, defaults and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "suds/suds_file.h"

namespace {

namespace fs = std::filesystem;
using namespace suds;

// Gives each test its own scratch directory and an empty handle table. The table is shared by the
// whole process rather than owned by the fixture, so a handle left open by one test would shift
// the handle numbers that the next one expects.
class SudsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and afterwards it holds the name of the directory that was made.
        std::string pattern = (fs::temp_directory_path() / "suds-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = fs::canonical(pattern);
    }
    void TearDown() override {
        // Runs over the whole table because several tests end with handles still open, one of them
        // with all ten. Closing a free entry merely returns 0, so no record of open handles is
        // needed.
        for (int handle = 1; handle <= kMaxSudsFiles; ++handle) closeSudsFile(handle);
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Reads in binary so that the bytes compare exactly; a file that cannot be opened gives an
    // empty string.
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir;
};

// A handle is the table index plus one, which leaves 0 free to mean failure: handle 3 lives in
// entries[2].
TEST_F(SudsFiles, HandleTableHoldsTenFilesAndReusesTheLowestFreeEntry) {
    std::vector<int> handles;
    for (int i = 0; i < kMaxSudsFiles; ++i)
        handles.push_back(openSudsFile(path("f" + std::to_string(i)), kModeCreate));
    for (int i = 0; i < kMaxSudsFiles; ++i) EXPECT_EQ(handles[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(openSudsFile(path("eleventh"), kModeCreate), 0);
    EXPECT_EQ(sudsErrorText(), "ERROR: To many open files!");

    // Handle 7 is closed before 3 on purpose. A table that reused entries in the order they were
    // closed would hand out 7 first, while the lowest free entry is 3.
    EXPECT_EQ(closeSudsFile(7), 1);
    EXPECT_EQ(closeSudsFile(3), 1);
    EXPECT_EQ(openSudsFile(path("again"), kModeCreate), 3);
    EXPECT_EQ(sudsFileTable().entries[2].name, path("again"));
    EXPECT_EQ(openSudsFile(path("again2"), kModeCreate), 7);
}

TEST_F(SudsFiles, InvalidHandlesFailEveryOperation) {
    int open = openSudsFile(path("a"), kModeCreate);
    ASSERT_EQ(closeSudsFile(open), 1);
    StructBuffer buffer;
    buffer.type = kDetector;
    const char byte = 0;
    // These are the failure value 0, one past the ten entries, a negative number, and a handle in
    // range whose entry has been closed. The error text is cleared before each call so that the
    // message of the previous call cannot satisfy the check.
    for (int handle : {0, 11, -1, open}) {
        setSudsErrorText("");
        EXPECT_EQ(writeSudsStruct(handle, buffer), 0);
        EXPECT_EQ(sudsErrorText(), "ERROR: Invalid file descriptor!");
        setSudsErrorText("");
        EXPECT_EQ(writeSudsData(handle, &byte, 1), 0);
        EXPECT_EQ(sudsErrorText(), "ERROR: Invalid file descriptor!");
        setSudsErrorText("");
        EXPECT_EQ(closeSudsFile(handle), 0);
        EXPECT_EQ(sudsErrorText(), "ERROR: Invalid file descriptor!");
    }
}

TEST_F(SudsFiles, OpenModes) {
    const std::string file = path("modes");
    // Read-only mode does not create a missing file. The message carries the system's reason on a
    // second, indented line.
    EXPECT_EQ(openSudsFile(file, kModeReadOnly), 0);
    EXPECT_EQ(sudsErrorText(),
              "ERROR: Unable to open file: " + file + "\n       No such file or directory\n");

    int created = openSudsFile(file, kModeCreate);
    ASSERT_NE(created, 0);
    ASSERT_EQ(writeSudsData(created, "0123456789", 10), 1);
    closeSudsFile(created);

    int append = openSudsFile(file, kModeAppend);
    // Appending starts with the recorded position at the existing length, here the 10 bytes just
    // written, and not at 0.
    EXPECT_EQ(sudsFileTable().entries[static_cast<std::size_t>(append - 1)].position, 10);
    ASSERT_EQ(writeSudsData(append, "ab", 2), 1);
    closeSudsFile(append);
    EXPECT_EQ(contents(file), "0123456789ab");

    // Read-only (and any unknown mode, taken as read-only) refuses structures, writes nothing.
    for (int16_t mode : {int16_t{kModeReadOnly}, int16_t{9}}) {
        int handle = openSudsFile(file, mode);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(sudsFileTable().entries[static_cast<std::size_t>(handle - 1)].mode,
                  kModeReadOnly);
        // The structure type is a valid one, so the mode is the only ground for refusal.
        StructBuffer buffer;
        buffer.type = kDetector;
        EXPECT_EQ(writeSudsStruct(handle, buffer), 0);
        EXPECT_EQ(sudsErrorText(), "ERROR: File open in read only mode: " + file);
        closeSudsFile(handle);
    }
    EXPECT_EQ(contents(file), "0123456789ab");
}

TEST_F(SudsFiles, StructureTagAndBody) {
    const std::string file = path("trace");
    int handle = openSudsFile(file, kModeCreate);
    StructBuffer buffer;
    buffer.type = kDescripTrace;
    initSudsStruct(buffer);
    // Must follow initSudsStruct, which resets dataLength to 0.
    buffer.dataLength = 200;
    // A refused type must leave nothing in the file; stray bytes would break the size check of 12
    // + 64 below.
    for (int16_t bad : {int16_t{0}, int16_t{33}}) {
        StructBuffer wrong = buffer;
        wrong.type = bad;
        EXPECT_EQ(writeSudsStruct(handle, wrong), 0);
        EXPECT_EQ(sudsErrorText(), "ERROR: Unknown structure type: " + std::to_string(bad));
    }
    ASSERT_EQ(writeSudsStruct(handle, buffer), 1);
    closeSudsFile(handle);
    const std::string bytes = contents(file);
    ASSERT_EQ(bytes.size(), 12u + 64u);
    // The 12-byte tag is little-endian: "S6", the type 7 in two bytes, the body size 0x40 = 64 in
    // four, and the data length 0xC8 = 200 in four. The length is given to std::string because the
    // literal contains zero bytes. The 200 is only announced here, as no data is written after the
    // body.
    EXPECT_EQ(bytes.substr(0, 12), std::string("S6\x07\x00\x40\x00\x00\x00\xC8\x00\x00\x00", 12));
    // The cast is needed where char is signed: a byte 0xC8 would otherwise compare as -56 against
    // 200.
    EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.end(), buffer.body.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

TEST_F(SudsFiles, DataLongerThanOnePieceArrivesWhole) {
    const std::string file = path("data");
    int handle = openSudsFile(file, kModeCreate);
    std::vector<char> data(70000);
    // The i / 256 term makes neighbouring 256-byte blocks differ: byte 0 is 0 and byte 256 is 1,
    // where i * 31 alone would give 0 for both. The pattern repeats only after 65536 bytes, so a
    // lost, doubled or swapped block shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 256);
    ASSERT_EQ(writeSudsData(handle, data.data(), static_cast<int32_t>(data.size())), 1);
    // A length of 0 succeeds and adds nothing to the file.
    ASSERT_EQ(writeSudsData(handle, data.data(), 0), 1);
    closeSudsFile(handle);
    EXPECT_TRUE(contents(file) == std::string(data.begin(), data.end()));
}

TEST_F(SudsFiles, FullDiskIsAWriteError) {
    // The device opens normally and fails on writing. The error has to come back from the very
    // call that wrote, even for one small structure, so the bytes may not wait in a buffer until
    // the file is closed.
    int handle = openSudsFile("/dev/full", kModeCreate);
    ASSERT_NE(handle, 0);
    StructBuffer buffer;
    buffer.type = kDetector;
    EXPECT_EQ(writeSudsStruct(handle, buffer), 0);
    EXPECT_EQ(sudsErrorText(), "ERROR: Write error: /dev/full\n       No space left on device\n");
    std::vector<char> data(1000);
    EXPECT_EQ(writeSudsData(handle, data.data(), 1000), 0);
    EXPECT_EQ(sudsErrorText(), "ERROR: Write error: /dev/full\n       No space left on device\n");
}

TEST_F(SudsFiles, StreamWithoutAPositionRefusesStructures) {
    // A FIFO opened for reading and writing has no file position to record.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both directions returns at once, while a write-only open would
    // wait for a reader. The missing position is reported when a structure is written, not at
    // opening.
    int handle = openSudsFile(fifo, kModeCreate);
    ASSERT_NE(handle, 0) << sudsErrorText();
    StructBuffer buffer;
    buffer.type = kDetector;
    EXPECT_EQ(writeSudsStruct(handle, buffer), 0);
    EXPECT_EQ(sudsErrorText(),
              "ERROR: Unable to determine position in: " + fifo + "\n       Illegal seek\n");
}

TEST(SudsDefaults, StationCompDefaultsAndUntouchedBytes) {
    StructBuffer buffer;
    buffer.type = kStationComp;
    buffer.dataLength = 99;
    // The fill value marks bytes that initSudsStruct does not touch, so text after a terminator
    // and bytes beyond the structure can be told from defaults.
    buffer.body.fill(0xAA);
    initSudsStruct(buffer);
    EXPECT_EQ(buffer.dataLength, 0);
    const auto& b = buffer.body;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), std::string("unk\0", 4));
    EXPECT_EQ(b[4], 0);     // empty station name: its terminator...
    EXPECT_EQ(b[5], 0xAA);  // ...and the bytes after it as they were
    EXPECT_EQ(b[9], '_');
    EXPECT_EQ(loadI16(b, 10), 0);
    EXPECT_EQ(loadI16(b, 12), -32767);
    EXPECT_EQ(loadF64(b, 16), -32767.0);
    EXPECT_EQ(loadF32(b, 32), -32767.0f);
    EXPECT_EQ(b[37], 0);
    EXPECT_EQ(loadI16(b, 60), -32767);
    EXPECT_EQ(loadI32(b, 64), -2147472000);
    EXPECT_EQ(loadF32(b, 68), 0.0f);
    EXPECT_EQ(b[76], 0xAA);  // beyond the structure

    // Type 0 has no defaults to apply, so the whole body keeps its fill.
    StructBuffer none;
    none.type = 0;
    none.body.fill(0x55);
    initSudsStruct(none);
    EXPECT_EQ(std::count(none.body.begin(), none.body.end(), 0x55), kMaxStructSize);
}

TEST(SudsDefaults, NestedArraysFillTheirFirstElementOnly) {
    StructBuffer buffer;
    buffer.type = 9;  // Calibration: 30 calibration points from byte 20
    buffer.body.fill(0xAA);
    // Each point takes 16 bytes, so the second starts at 20 + 16 = 36 and keeps the fill. The
    // array ends at 20 + 30 * 16 = 500, where the next field gets its default again.
    initSudsStruct(buffer);
    EXPECT_EQ(loadF32(buffer.body, 20), 0.0f);       // first point's real part
    EXPECT_EQ(loadF32(buffer.body, 28), -32767.0f);  // its error
    EXPECT_EQ(loadI32(buffer.body, 36), static_cast<int32_t>(0xAAAAAAAA));  // second point
    EXPECT_EQ(loadI32(buffer.body, 500), -2147472000);
}

TEST(FieldDictionary, RowsDescribeEveryStructureConsistently) {
    auto rows = fieldDictionary();
    EXPECT_EQ(rows.size(), 273u);
    for (int type = 0; type <= kMaxStructType; ++type) {
        SCOPED_TRACE(structName(type));
        int32_t end = 0;
        for (const FieldEntry& field : fieldsOf(type)) {
            // Gaps between fields are allowed as padding, but a field may not start before the
            // previous one ends.
            EXPECT_GE(field.offset, end) << field.label << " overlaps or is out of order";
            EXPECT_GT(fieldWidth(field), 0) << field.label;
            end = field.offset + fieldWidth(field);
            if (field.nestedType != 0) {
                // A nested field needs rows for its own type, or nothing would describe its
                // contents.
                EXPECT_FALSE(fieldsOf(field.nestedType).empty());
            }
        }
        EXPECT_LE(end, structSize(type));
        if (type != 0) {
            EXPECT_FALSE(fieldsOf(type).empty());
        }
    }
    // Rows are grouped by type in ascending order.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i - 1].structType, rows[i].structType);
    // Calibration is as large as a structure may be, so it fills a StructBuffer body completely.
    EXPECT_EQ(structSize(9), kMaxStructSize);
}

TEST(FieldDictionary, ConverterFieldsSitWhereTheFileLayoutSaysSo) {
    struct Place {
        int type;
        const char* label;
        int32_t offset;
        int32_t code;
    };
    // A dotted label reaches into a nested structure, and the offset found counts from the start
    // of the outer one: the component at 9 is the byte that holds '_' in the StationComp defaults
    // above.
    const Place places[] = {
        {kStationComp, "station/component.station name", 4, kText},
        {kStationComp, "station/component.component", 9, kChar},
        {kStationComp, "latitude", 16, kCoordinate},
        {kStationComp, "elevation, meters", 32, kFloat},
        {kStationComp, "channel", 60, kShort},
        {kStationComp, "effective date", 64, kTimeLong},
        {kDescripTrace, "initial sample time", 12, kTimeDouble},
        {kDescripTrace, "number of samples", 28, kLong},
        {kDescripTrace, "time correction", 52, kDouble},
        {kDescripTrace, "rate correction", 60, kFloat},
        {kDetector, "network node id", 2, kText},
        {kDetector, "version number", 12, kFloat},
    };
    for (const Place& p : places) {
        FieldLocation location;
        ASSERT_TRUE(findField(p.type, p.label, location)) << p.label;
        EXPECT_EQ(location.offset, p.offset) << p.label;
        EXPECT_EQ(location.field->typeCode, p.code) << p.label;
    }
    FieldLocation unused;
    // The label exists in StationComp, but a lookup searches only the type it is given.
    EXPECT_FALSE(findField(kDetector, "latitude", unused));
}

}  // namespace
