// A line entry longer than the cells left on its row scrolls within them.
#include <gtest/gtest.h>

#include <string>

#include "platform/line_editor.h"
#include "screen_fixture.h"

namespace orvex {
namespace {

using testing_support::ScreenFixture;

struct LongEntry : ScreenFixture, ::testing::Test {
    void SetUp() override {
        pc::fastPrint(m, std::string(80, '#'), 25, 1, 0x07, 0, false);
        pc::locate(m, 24, 49);  // 32 cells to the end of the row, as after a file prompt
        pc::setTextColours(m, 7, 1);
    }
    void typeAtOneWait(const std::string& text) {
        backend.actions.push_back([text](pc::Machine& mm) {
            for (char c : text) pc::pushKey(mm, pc::keyForCharacter(c));
        });
    }
};

const std::string kPath = "/data/recordings/station-one/1990-02-04/channel-2.dat";

TEST_F(LongEntry, TheTextScrollsAndNothingIsWrittenPastTheRow) {
    typeAtOneWait(kPath);
    then([this](pc::Machine& mm) {
        // The end of the text and the cursor after it fill the 32 cells.
        EXPECT_EQ(cells(24, 49, 32), kPath.substr(kPath.size() - 31) + " ");
        EXPECT_EQ(mm.text.cursorColumn, 80);
        EXPECT_TRUE(mm.text.cursorVisible);
        EXPECT_EQ(row(25), std::string(80, '#'));
        pc::pushKey(mm, *pc::keyByName("Home"));
    });
    then([this](pc::Machine& mm) {
        EXPECT_EQ(cells(24, 49, 32), kPath.substr(0, 32));
        EXPECT_EQ(mm.text.cursorColumn, 49);
        // Delete at the start: the view stays at the start.
        pc::pushKey(mm, *pc::keyByName("Del"));
    });
    then([this](pc::Machine& mm) {
        EXPECT_EQ(cells(24, 49, 32), kPath.substr(1, 32));
        for (int k = 0; k < 60; ++k) pc::pushKey(mm, *pc::keyByName("Right"));
    });
    then([this](pc::Machine& mm) {
        // Past the end the cursor stops after the last character.
        EXPECT_EQ(cells(24, 49, 32), kPath.substr(kPath.size() - 31) + " ");
        EXPECT_EQ(mm.text.cursorColumn, 80);
        for (int k = 0; k < 30; ++k) pc::pushKey(mm, {8, 14});  // Backspace
    });
    then([this](pc::Machine& mm) {
        // The text fits again: the view comes back to its start and the rest is blank.
        const size_t left = kPath.size() - 1 - 30;
        EXPECT_EQ(cells(24, 49, 32), kPath.substr(1, left) + std::string(32 - left, ' '));
        EXPECT_EQ(mm.text.cursorColumn, 49 + static_cast<int>(left));
        pc::pushKey(mm, {13, 28});
    });
    EXPECT_EQ(pc::readLine(m, 4095), kPath.substr(1, kPath.size() - 31));
    EXPECT_FALSE(m.text.cursorVisible);  // as it was before the entry
    EXPECT_TRUE(backend.actions.empty());
}

TEST_F(LongEntry, AShortLimitStillStopsTheText) {
    typeAtOneWait("abcdefgh");
    then([](pc::Machine& mm) { pc::pushKey(mm, {13, 28}); });
    EXPECT_EQ(pc::readLine(m, 5), "abcde");
    EXPECT_EQ(cells(24, 49, 6), "abcde ");
}

}  // namespace
}  // namespace orvex
