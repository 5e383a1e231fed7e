/*
 * Drives the keyboard queue and the mouse state of a machine whose backend is a fake. Keys and
 * presses are either put in directly or delivered by hooks that run when the code under test
 * waits, and the count of waits shows whether a call slept. Mouse positions are kept in pixels and
 * converted to text cells of 8 x 8, counted from 1.
 */
#include "platform/input.h"

#include <gtest/gtest.h>

#include <climits>

#include "fake_backend.h"
#include "platform/graphics_screen.h"
#include "platform/text_screen.h"

namespace pc {
namespace {

struct InputTest : ::testing::Test {
    Machine m;
    test::FakeBackend backend;
    void SetUp() override {
        initMachine(m, Adapter::Vga, "", "");
        m.backend = &backend;
    }
};

TEST_F(InputTest, PollTakesOneKeyAndReadsThePressCountersInEventOrder) {
    // Keys are pairs of character and scan code. A character of 0 marks a key without one, such as
    // F1 with scan code 59.
    pushKey(m, {'a', 30});
    pushKey(m, {0, 59});
    mousePressed(m, kLeftButton);
    mousePressed(m, kRightButton);
    mousePressed(m, kRightButton);
    mousePressed(m, kMiddleButton);
    InputEvent e = pollInput(m, true);
    EXPECT_EQ(e.ascii, 'a');
    EXPECT_EQ(e.scan, 30);
    // The presses came after both keys, yet the first poll collects them all while taking only one
    // key.
    EXPECT_EQ(e.leftPresses, 1);
    EXPECT_EQ(e.middlePresses, 1);
    EXPECT_EQ(e.rightPresses, 2);
    e = pollInput(m, true);  // counters were reset by the read
    EXPECT_EQ(e.scan, 59);
    EXPECT_EQ(e.leftPresses + e.middlePresses + e.rightPresses, 0);
    mousePressed(m, kLeftButton);
    e = pollInput(m, false);  // without a mouse the counts are 0 and stay counted
    // Both keys have been taken, so an empty queue reads as zeros.
    EXPECT_EQ(e.scan, 0);
    EXPECT_EQ(e.leftPresses, 0);
    EXPECT_EQ(readMousePresses(m, kLeftButton), 1);
    EXPECT_EQ(backend.waits, 0);
}

TEST_F(InputTest, PeekKeyReportsWithoutTaking) {
    EXPECT_EQ(peekKey(m).kind, 0);
    pushKey(m, {0, 72});
    // Kind 2 reports a key without a character and gives its scan code; kind 1 gives the
    // character.
    EXPECT_EQ(peekKey(m).kind, 2);
    EXPECT_EQ(peekKey(m).code, 72);
    flushKeyboard(m);
    pushKey(m, {13, 28});
    EXPECT_EQ(peekKey(m).kind, 1);
    EXPECT_EQ(peekKey(m).code, 13);
    EXPECT_EQ(m.keyboard.size(), 1u);
}

TEST_F(InputTest, WaitKeyOrButtonSleepsUntilAKeyOrAPress) {
    // This wait ends with nothing to report, so the function has to go back to sleep. The key
    // arrives in the second wait.
    backend.onWait.push_back([](Machine&) {});
    backend.keys({"n"});
    InputEvent e = waitKeyOrButton(m, true);
    EXPECT_EQ(e.ascii, 'n');
    EXPECT_EQ(backend.waits, 2);
    backend.onWait.push_back([](Machine& mm) { mousePressed(mm, kRightButton); });
    e = waitKeyOrButton(m, true);
    EXPECT_EQ(e.ascii, 0);
    EXPECT_EQ(e.rightPresses, 1);
    // without a mouse a press does not end the wait
    backend.onWait.push_back([](Machine& mm) { mousePressed(mm, kLeftButton); });
    backend.keys({"Esc"});
    // The press wakes the wait but does not end it; Esc, delivered by the next hook, does.
    e = waitKeyOrButton(m, false);
    EXPECT_EQ(e.ascii, 27);
    EXPECT_EQ(e.leftPresses, 0);
}

TEST_F(InputTest, ResetCentresHidesAndReportsButtons) {
    showMousePointer(m);
    mousePressed(m, kLeftButton);
    setMouseTextWindow(m, 2, 2, 3, 3);
    // The result is the number of buttons, or 0 when no mouse is installed.
    EXPECT_EQ(mouseReset(m), 3);
    EXPECT_FALSE(mousePointerShown(m));
    EXPECT_EQ(mousePixelPosition(m), (std::pair{320, 100}));
    EXPECT_EQ(readMousePresses(m, kLeftButton), 0);
    // The far corner is reachable only if the reset also lifted the confinement set above.
    setMousePixelPosition(m, 639, 199);
    EXPECT_EQ(mousePixelPosition(m), (std::pair{639, 199}));
    setGraphicsMode(m, GraphicsMode::Ega640x350);
    EXPECT_EQ(mouseReset(m), 3);
    // The centre follows the screen height: 350 / 2 here, 200 / 2 in text mode.
    EXPECT_EQ(mousePixelPosition(m), (std::pair{320, 175}));
    m.mouse.installed = false;
    EXPECT_EQ(mouseReset(m), 0);
}

TEST_F(InputTest, TextPositionsAndConfinementUseEightPixelCells) {
    setMouseTextPosition(m, 10, 23);
    // Column 23 starts at pixel 22 * 8 = 176 and row 10 at 72. The pointer is put 3 pixels inside
    // the cell.
    EXPECT_EQ(mousePixelPosition(m), (std::pair{179, 75}));
    EXPECT_EQ(mouseTextPosition(m), (std::pair{10, 23}));
    setMouseTextWindow(m, 10, 23, 15, 58);
    EXPECT_EQ(m.mouse.minX, 176);
    // The upper limit is the first pixel of the last cell, 57 * 8, not its last pixel.
    EXPECT_EQ(m.mouse.maxX, 456);
    EXPECT_EQ(m.mouse.minY, 72);
    EXPECT_EQ(m.mouse.maxY, 112);
    mouseMoved(m, 600, 5);  // clamped into the window
    EXPECT_EQ(mousePixelPosition(m), (std::pair{456, 72}));
    EXPECT_EQ(mouseTextPosition(m), (std::pair{10, 58}));
    mouseMoved(m, 200, 112);
    // 200 / 8 = 25, plus 1 because cells count from 1.
    EXPECT_EQ(mouseTextPosition(m), (std::pair{15, 26}));
}

TEST_F(InputTest, ExtremeCellNumbersPutThePointerAtTheScreenEdges) {
    // Multiplying such cell numbers by 8 in int would overflow, so the conversion has to saturate
    // before the position is clamped to the screen.
    struct {
        int row, column;
        std::pair<int, int> expected;
    } cases[] = {
        {INT_MAX, INT_MAX, {639, 199}},
        {INT_MIN, INT_MIN, {0, 0}},
        {INT_MIN, INT_MAX, {639, 0}},
    };
    for (const auto& c : cases) {
        // Recentres the pointer so that no case passes on the position left by the one before.
        mouseReset(m);
        setMouseTextPosition(m, c.row, c.column);
        EXPECT_EQ(mousePixelPosition(m), c.expected) << c.row << "," << c.column;
    }
    setMouseTextWindow(m, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(m.mouse.minX, INT_MIN);
    EXPECT_EQ(m.mouse.maxY, INT_MAX);
}

TEST_F(InputTest, ShowAndHideNest) {
    showMousePointer(m);
    EXPECT_TRUE(mousePointerShown(m));
    hideMousePointer(m);
    hideMousePointer(m);
    showMousePointer(m);
    // Two hides need two shows before the pointer appears again.
    EXPECT_FALSE(mousePointerShown(m));
    showMousePointer(m);
    EXPECT_TRUE(mousePointerShown(m));
}

}  // namespace
}  // namespace pc
