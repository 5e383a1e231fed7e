// Random settings records and short files as ORVEX.CFG: whatever the file holds, the loaded
// settings are usable, and every screen reachable without a recorder (the setup menu with
// each of its editors, reading and writing a sample file) runs on them to its end. Run under
// the sanitizers this also shows that nothing reads or writes out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "shell/sample_file.h"
#include "shell/settings.h"
#include "shell/setup_menu.h"

namespace orvex {
namespace {

using testing_support::readBytes;
using testing_support::ScreenFixture;
using testing_support::WorkDirectory;
using testing_support::writeBytes;

// A record of random bytes, some of its fields then set to values at or past their edges.
std::string randomRecord(std::mt19937& random) {
    std::string bytes(36, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    auto put16 = [&](int offset, int value) {
        bytes[offset] = static_cast<char>(value & 0xFF);
        bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    auto putDouble = [&](int offset, double value) {
        auto bits = std::bit_cast<uint64_t>(value);
        for (int k = 0; k < 8; ++k) bytes[offset + k] = static_cast<char>(bits >> (8 * k));
    };
    const int edges16[] = {-32768, -1, 0, 1, 2, 7, 8, 12, 14, 16, 17, 8192, 8193, 32767};
    const double edgesReal[] = {0.0,
                                -0.0,
                                1e308,
                                -1e308,
                                5e-324,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                9.0 / 65536.0};
    for (int offset : {0, 2, 4, 22, 24, 26, 28, 30, 32, 34})
        if (random() % 3 == 0) put16(offset, edges16[random() % std::size(edges16)]);
    for (int offset : {6, 14})
        if (random() % 3 == 0) putDouble(offset, edgesReal[random() % std::size(edgesReal)]);
    if (random() % 5 == 0) bytes.resize(random() % 36);  // a short file
    return bytes;
}

struct RandomSettings : ScreenFixture, ::testing::Test {
    WorkDirectory dir;
};

TEST_F(RandomSettings, EveryScreenWithoutARecorderRunsOnWhatTheFileHolds) {
    std::mt19937 random(20261223);
    for (int run = 0; run < 150; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        writeBytes("ORVEX.CFG", randomRecord(random));
        loadSettings(p.currentSettings, p.savedSettings);
        Settings usable = p.currentSettings;
        replaceUnusableFields(usable);
        ASSERT_EQ(usable, p.currentSettings) << "the loader left a field it cannot work with";

        // The setup menu: every item and each editor, with entries typed at random.
        std::uniform_int_distribution<int> integer(-32768, 32767);
        std::uniform_int_distribution<int> offset(-1023, 1023);
        std::uniform_real_distribution<double> mantissa(-10, 10);
        const std::string real = std::to_string(mantissa(random)) + "E" +
                                 std::to_string(static_cast<int>(random() % 40) - 20);
        keys({"Enter", "Down", "Enter"});  // item 1, then the set-size list
        for (int k = 0; k < 9; ++k) keys({"Up"});
        for (int k = 0; k < 9; ++k) keys({random() % 2 ? "Down" : "Up"});
        keys({random() % 2 ? "Enter" : "Esc", "Down", "Enter", "Enter"});  // factor kept
        keys({"Down", "Enter"});
        line(real);               // dB offset
        keys({"Down", "Enter"});  // the gain list
        for (int k = 0; k < 16; ++k) keys({"Down"});
        keys({"Up", "Up", "Esc", "Down", "Enter"});
        line(std::to_string(offset(random)));
        keys({"Down", "Enter"});
        line(std::to_string(integer(random)));  // window time
        keys({"Down", "Enter"});
        line(std::to_string(integer(random)));  // update rate
        keys({"Down", "Enter", "Down", "Up", "Down", random() % 2 ? "Enter" : "Esc"});
        keys({"Down", "Enter", "Down", "Enter", "Up", "Up"});
        keys({random() % 2 ? "Esc" : "S"});
        EXPECT_EQ(showSetupMenu(p, m), Screen::MainMenu);
        ASSERT_TRUE(backend.actions.empty());

        // A sample file of random length read with whatever set size is in effect, then
        // written over another file.
        const int count = p.currentSettings.setSize;
        std::string bytes(random() % (2 * 8192 + 3), '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        writeBytes("in.dat", bytes);
        line("in.dat");
        EXPECT_EQ(readSampleFile(p, m), Screen::DisplayDataMenu);
        std::vector<uint8_t> raw(bytes.begin(), bytes.end());
        const std::vector<int16_t> expected = decodeSamples(raw, count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), p.sampleBlock.begin() + 1));

        writeBytes("out.dat", "old");
        line("out.dat");
        keys({"y"});
        writeSampleFile(p, m);
        std::string written = bytes.substr(0, 2 * static_cast<size_t>(count));
        written.resize(2 * static_cast<size_t>(count), '\0');
        EXPECT_EQ(readBytes("out.dat"), written);
        ASSERT_TRUE(backend.actions.empty());
    }
}

}  // namespace
}  // namespace orvex
