/*
 * Checks how settings travel between memory, the 36-byte record and the file, and how command-line
 * switches override them. Most file tests encode a known record, place its bytes at a temporary
 * path, then load or save there and compare whole Settings values. Load, save and switches each
 * handle two copies, current and saved, and the tests expect both to agree afterwards. The record,
 * switch and upper-case tests work in memory and need no file.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "shell/command_switch.h"
#include "temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public testing::Test {
  protected:
    // Only the path is set; no file exists until a test writes one, which the test for a missing
    // file depends on.
    void SetUp() override { path = dir.file("ORVEX.CFG"); }

    void writeBytes(const std::vector<uint8_t>& bytes) {
        // Opening truncates the old file, and the stream closes on return, so a load that follows
        // sees exactly these bytes.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::vector<uint8_t> readBytes() {
        // A missing file gives an empty vector, not an error. The stream buffer iterators take
        // every byte, including those that look like white space.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing_support::TempDir dir{"orvex-settings"};
    std::string path;
};

Settings sample() {
    // Every value differs from its default, so a field that was skipped in encoding or loading
    // cannot pass unnoticed. The size and index belong together: 64 shifted left by 3 is 512.
    Settings s;
    s.sampleRate = 100;
    s.setSize = 512;
    s.setSizeIndex = 3;
    s.voltsPerCount = 0.5;
    s.fullScaleDbOffset = -2.0;
    s.displayGain = 4;
    s.displayOffset = -1023;
    s.windowSeconds = 30;
    s.updateSeconds = 2;
    s.channel = 3;
    s.comPort = 2;
    s.bitFormat = 12;
    return s;
}

TEST(SettingsRecord, LayoutIsLittleEndianWithoutPadding) {
    SettingsRecord r = encodeSettings(sample());
    // Ten 16-bit fields and two doubles make 36 bytes. The first double starts at offset 6, where
    // a plain struct would normally be padded to 8. Negative numbers are two's complement: -1023
    // is 0xFC01, stored as 01 FC.
    const std::vector<uint8_t> expected = {
        0x64, 0x00,                                      // sampleRate 100
        0x00, 0x02,                                      // setSize 512
        0x03, 0x00,                                      // setSizeIndex 3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // voltsPerCount 0.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,  // fullScaleDbOffset -2.0
        0x04, 0x00,                                      // displayGain 4
        0x01, 0xFC,                                      // displayOffset -1023
        0x1E, 0x00,                                      // windowSeconds 30
        0x02, 0x00,                                      // updateSeconds 2
        0x03, 0x00,                                      // channel 3
        0x02, 0x00,                                      // comPort 2
        0x0C, 0x00,                                      // bitFormat 12
    };
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), expected);
    EXPECT_EQ(decodeSettings(r), sample());
}

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndWritesNothing) {
    // Both start away from the defaults, so the loader has to assign every field for the checks to
    // hold.
    Settings current = sample(), saved = sample();
    loadSettings(current, saved, path);
    EXPECT_EQ(current.setSize, 2048);
    EXPECT_EQ(current.setSizeIndex, 5);
    // Exactly 9/65536, which a double holds without rounding, so plain equality works.
    EXPECT_EQ(current.voltsPerCount, 0.0001373291015625);
    EXPECT_EQ(current.fullScaleDbOffset, 90.0);
    EXPECT_EQ(current.bitFormat, 16);
    EXPECT_EQ(current.sampleRate, 200);
    EXPECT_EQ(current.windowSeconds, 10);
    EXPECT_EQ(current.updateSeconds, 1);
    EXPECT_EQ(current.channel, 1);
    EXPECT_EQ(current.comPort, 1);
    EXPECT_EQ(current.displayGain, 0);
    EXPECT_EQ(current.displayOffset, 0);
    EXPECT_EQ(saved, current);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsFile, LoadsRecordOneAndIgnoresTheTail) {
    SettingsRecord r = encodeSettings(sample());
    std::vector<uint8_t> bytes(r.begin(), r.end());
    bytes.insert(bytes.end(), {1, 2, 3, 4});
    writeBytes(bytes);
    Settings current, saved;
    loadSettings(current, saved, path);
    EXPECT_EQ(current, sample());
    EXPECT_EQ(saved, sample());
}

TEST_F(SettingsFile, ShortFileReadsMissingBytesAsZero) {
    SettingsRecord r = encodeSettings(sample());
    // displayGain occupies bytes 22 and 23 counted from 0, so 23 bytes include its low byte 4 and
    // lack the high one. With zero in its place the value is still 4.
    writeBytes(std::vector<uint8_t>(r.begin(), r.begin() + 23));  // ends inside displayGain
    Settings current, saved;
    loadSettings(current, saved, path);
    Settings expected = sample();
    expected.displayGain = 4;  // its low byte is in the file
    // Zero is a usable offset and a usable comPort, so these two stay zero instead of taking
    // defaults.
    expected.displayOffset = 0;
    expected.comPort = 0;
    // Zero times, channel and bit format cannot be worked with: the loader takes the defaults.
    expected.windowSeconds = 10;
    expected.updateSeconds = 1;
    expected.channel = 1;
    expected.bitFormat = 16;
    EXPECT_EQ(current, expected);
    EXPECT_EQ(saved, expected);
}

TEST_F(SettingsFile, SaveWritesThirtySixBytesAndKeepsALongerTail) {
    // The 14 bytes after the record must survive the save as 0xAA.
    std::vector<uint8_t> old(50, 0xAA);
    writeBytes(old);
    Settings current = sample(), saved;
    ASSERT_TRUE(saveSettings(current, saved, path));
    EXPECT_EQ(saved, current);
    std::vector<uint8_t> bytes = readBytes();
    ASSERT_EQ(bytes.size(), 50u);
    SettingsRecord r = encodeSettings(sample());
    EXPECT_TRUE(std::equal(r.begin(), r.end(), bytes.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + 36, bytes.end(), [](uint8_t b) { return b == 0xAA; }));

    // With no old file there is no tail to keep, so the new one is the record alone.
    fs::remove(path);
    ASSERT_TRUE(saveSettings(current, saved, path));
    EXPECT_EQ(readBytes().size(), 36u);
}

TEST_F(SettingsFile, FailedSaveReportsAndKeepsTheValues) {
    Settings current = sample(), saved;
    std::string inMissingDirectory = (dir.path / "missing" / "ORVEX.CFG").string();
    // No reason argument is passed here, so the message is looked for on the error stream.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveSettings(current, saved, inMissingDirectory));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot save"), std::string::npos) << err;
    EXPECT_EQ(saved, current);
}

TEST(Switches, ProfilesReplaceEveryField) {
    // The rows show how switches combine: /T16 wins over /T12, /TNOS changes only the gain of a
    // chosen profile (8 with 12 bits, 12 with 16 bits), and by itself it changes nothing. /T123
    // still selects /T12 because the text matches anywhere, while /T1 is too short.
    struct {
        const char* commandLine;
        int16_t bitFormat;  // 0: no profile, the file's values stay
        int16_t displayGain;
        double voltsPerCount;
        double fullScaleDbOffset;
    } cases[] = {
        {"/T12", 12, 0, 20.0 / 4096.0, 83.2},
        {"/t12 /tnos", 12, 8, 20.0 / 4096.0, 83.2},
        {"/T123", 12, 0, 20.0 / 4096.0, 83.2},
        {"/T16", 16, 0, 9.0 / 65536.0, 76.2},
        {"/TNOS /T16", 16, 12, 9.0 / 65536.0, 76.2},
        {"/T12 /T16 /TNOS", 16, 12, 9.0 / 65536.0, 76.2},
        {"/TNOS", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"/T1", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Settings current = sample(), saved = sample();
        applySwitches(current, saved, c.commandLine);
        EXPECT_EQ(saved, current) << c.commandLine;
        if (c.bitFormat == 0) {
            EXPECT_EQ(current, sample()) << c.commandLine;
            continue;
        }
        // A profile starts from the defaults and not from the loaded file: the sampleRate of 100
        // in sample() goes back to 200.
        Settings expected;  // the defaults, apart from the profile's own fields
        expected.bitFormat = c.bitFormat;
        expected.displayGain = c.displayGain;
        expected.voltsPerCount = c.voltsPerCount;
        expected.fullScaleDbOffset = c.fullScaleDbOffset;
        EXPECT_EQ(current, expected) << c.commandLine;
    }
}

TEST(FindSwitch, MatchesAnywhereWithoutCase) {
    // Blanks around the switch text are dropped, but one inside the command line breaks a match,
    // as in "/T1 2". A switch that is empty or all blanks matches nothing, not even a command line
    // of blanks.
    struct {
        const char* switchText;
        const char* commandLine;
        bool found;
    } cases[] = {
        {"/B", "/B", true},         {"/B", "data /blue", true}, {"/b", "x/Bx", true},
        {"  /CGA\t", "/cga", true}, {"/CGA", "/CG", false},     {"/T12", "/T1 2", false},
        {"", "/B", false},          {"   ", "   ", false},      {"/B", "", false},
        {"\xe4", "\xc4", false},  // only a to z fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(findSwitch(c.switchText, c.commandLine), c.found)
            << '"' << c.switchText << "\" in \"" << c.commandLine << '"';
}

TEST(UpperCase, FoldsOnlyLettersAToZ) {
    // The byte 0xE4 lies outside ASCII and must pass through unchanged, as must the digit and the
    // space.
    const std::string text = pc::upperCase("ny Zq1\xe4");
    EXPECT_EQ(text, "NY ZQ1\xe4");
}

}  // namespace
}  // namespace orvex
