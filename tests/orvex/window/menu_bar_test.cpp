/*
 * Checks the highlight bar of a menu on a simulated machine: how it moves, how mouse movement
 * turns into arrow codes, how the program waits for input, and what the input field and the bottom
 * rows look like. The fixture fills the screen with a known character and attribute, so a test can
 * tell touched cells from untouched ones. Calls that wait reach PlayedBackend, which runs one
 * queued action per wait; a test therefore queues its user actions before it makes the call.
 */
#include "window/menu_bar.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/backend.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/text_screen.h"
#include "screen_cells.h"

namespace orvex {
namespace {

using testing_support::cells;

// A backend whose waits play the given actions one per wait, as a user would between polls.
struct PlayedBackend : pc::Backend {
    std::deque<std::function<void(pc::Machine&)>> actions;
    int waits = 0;
    void wait(pc::Machine& m, double) override {
        ++waits;
        // A wait with an empty queue would otherwise repeat for ever. The failure is recorded and
        // Esc is pushed, to give the waiting code a key to return with.
        if (actions.empty()) {
            ADD_FAILURE() << "the program waited with nothing left to play";
            pc::pushKey(m, *pc::keyByName("Esc"));
            return;
        }
        // Taken out of the queue before it runs, because pop_front destroys the element.
        auto action = std::move(actions.front());
        actions.pop_front();
        action(m);
    }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override {}
    void shutdown(pc::Machine&) override {}
};

class MenuBarTest : public testing::Test {
  protected:
    void SetUp() override {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        m.backend = &backend;
        // The identity map leaves colour numbers as they are, so the attributes expected below can
        // be written directly with makeAttribute.
        for (int k = 0; k < 16; ++k) d.colourMap[k] = static_cast<int16_t>(k);
        d.mousePresent = pc::mouseReset(m) != 0;
        d.snowSuppression = false;
        for (int row = 1; row <= 25; ++row)
            pc::fastPrint(m, std::string(80, 'x'), row, 1, 0x17, 0, false);
        // The setup menu's bar: columns 47 to 60, items on rows 5 to 17.
        bar.barColumn = 47;
        // Item n lies on row rowBase + n, so items 1 to 13 take rows 5 to 17. The bar covers
        // barColumn to barColumn + barWidth with both ends included: 47 to 60, which is 14 cells.
        bar.rowBase = 4;
        bar.barWidth = 13;
        bar.itemCount = 13;
        bar.normalAttribute = pc::makeAttribute(15, 2);
        bar.highlightAttribute = pc::makeAttribute(0, 7);
    }
    uint8_t attribute(int row, int column) { return pc::cellAttribute(m, 0, row, column); }
    void key(const char* name) { pc::pushKey(m, *pc::keyByName(name)); }

    pc::Machine m;
    PlayedBackend backend;
    DisplayState d;
    MenuBar bar;
};

TEST_F(MenuBarTest, HighlightMovesOverTheBarColumnsOnlyAndNeverWraps) {
    paintHighlight(m, d, bar);
    EXPECT_EQ(attribute(5, 47), bar.highlightAttribute);
    EXPECT_EQ(attribute(5, 60), bar.highlightAttribute);
    EXPECT_EQ(attribute(5, 46), 0x17);
    EXPECT_EQ(attribute(5, 61), 0x17);

    moveBarUp(m, d, bar);  // on item 1: stays
    EXPECT_EQ(bar.currentItem, 1);
    moveBarDown(m, d, bar);
    EXPECT_EQ(bar.currentItem, 2);
    // previousItem has already caught up with currentItem when the move returns.
    EXPECT_EQ(bar.previousItem, 2);
    EXPECT_EQ(attribute(5, 47), bar.normalAttribute);
    EXPECT_EQ(attribute(6, 50), bar.highlightAttribute);
    EXPECT_EQ(cells(m, 6, 47, 14), std::string(14, 'x'));  // characters stay
    // The pointer follows the bar.
    EXPECT_EQ(pc::mouseTextPosition(m), std::make_pair(6, 47));
    EXPECT_EQ(d.lastMouseRow, 6);

    // Twenty moves from item 2 would go far past the end; the bar must stop at item 13, on row 17,
    // and not return to item 1.
    for (int k = 0; k < 20; ++k) moveBarDown(m, d, bar);
    EXPECT_EQ(bar.currentItem, 13);
    EXPECT_EQ(attribute(17, 47), bar.highlightAttribute);

    clearHighlight(m, d, bar);
    EXPECT_EQ(attribute(17, 47), bar.normalAttribute);
}

TEST_F(MenuBarTest, ConfinementAndPlacement) {
    confineMouse(m, d, bar);
    EXPECT_EQ(pc::mouseTextPosition(m), std::make_pair(5, 47));
    pc::mouseMoved(m, 0, 0);
    EXPECT_EQ(pc::mouseTextPosition(m), std::make_pair(5, 47));
    // Both moves aim at a corner of the screen, well outside the bar. The pointer ends on the
    // nearest corner of the bar instead.
    pc::mouseMoved(m, 639, 199);
    EXPECT_EQ(pc::mouseTextPosition(m), std::make_pair(17, 60));

    bar.currentItem = 4;
    placeMouseOnItem(m, d, bar);
    EXPECT_EQ(pc::mouseTextPosition(m), std::make_pair(8, 47));
    EXPECT_EQ(d.lastMouseRow, 8);
    EXPECT_EQ(d.lastMouseColumn, 47);
}

// Only the row is compared with lastMouseRow. A move from row 5 to row 7 gives one Down code, 80;
// with lastMouseRow set to 9, the pointer on row 7 counts as a move up and gives 72.
TEST_F(MenuBarTest, PointerRowChangesBecomeUpAndDown) {
    confineMouse(m, d, bar);
    pc::InputEvent e;
    pc::setMouseTextPosition(m, 5, 55);  // sideways
    trackMouse(m, d, e);
    EXPECT_EQ(e.scan, 0);
    pc::setMouseTextPosition(m, 7, 47);
    trackMouse(m, d, e);
    EXPECT_EQ(e.scan, 80);

    d.lastMouseRow = 9;
    key("a");  // a key in the same poll keeps its character and loses its scan code
    e = pc::pollInput(m, true);
    trackMouse(m, d, e);
    EXPECT_EQ(e.scan, 72);
    EXPECT_EQ(e.ascii, 'a');
}

// The sideways move produces no event, so the same call has to wait a second time; the button
// press then ends it. This is why two waits are expected.
TEST_F(MenuBarTest, WaitInputSleepsUntilSomethingHappens) {
    confineMouse(m, d, bar);
    backend.actions = {
        [](pc::Machine& mm) { pc::setMouseTextPosition(mm, 5, 58); },  // sideways: nothing
        [](pc::Machine& mm) { pc::mousePressed(mm, pc::kMiddleButton); },
    };
    pc::InputEvent e = waitInput(m, d);
    EXPECT_EQ(backend.waits, 2);
    EXPECT_EQ(e.middlePresses, 1);
    EXPECT_EQ(e.scan, 0);

    backend.actions = {[](pc::Machine& mm) { pc::setMouseTextPosition(mm, 6, 58); }};
    e = waitInput(m, d);
    EXPECT_EQ(e.scan, 80);

    // Without a mouse the pointer is not looked at and the buttons do not count.
    d.mousePresent = false;
    pc::mousePressed(m, pc::kLeftButton);
    backend.actions = {[](pc::Machine& mm) { pc::pushKey(mm, *pc::keyByName("F2")); }};
    e = waitInput(m, d);
    EXPECT_EQ(e.scan, 60);
    EXPECT_EQ(e.leftPresses, 0);
}

// Item 3 is on row 4 + 3 = 7. The field shows an underscore and 13 blanks over columns 47 to 60,
// and the 'x' read at column 61 proves that it stops there. The result is the character code of
// the key, 13 for Enter, and the key itself stays queued.
TEST_F(MenuBarTest, InputFieldBlanksTheValueAndLeavesTheKeyPending) {
    bar.currentItem = 3;
    backend.actions = {[](pc::Machine& mm) { pc::pushKey(mm, *pc::keyByName("Enter")); }};
    EXPECT_EQ(showInputField(m, d, bar), 13);
    EXPECT_EQ(cells(m, 7, 47, 15), "_" + std::string(13, ' ') + "x");
    EXPECT_EQ(attribute(7, 47), bar.highlightAttribute);
    EXPECT_EQ(attribute(7, 60), bar.highlightAttribute);
    EXPECT_EQ(m.text.cursorRow, 7);
    EXPECT_EQ(m.text.cursorColumn, 47);
    EXPECT_EQ(m.text.foreground, 0);
    EXPECT_EQ(m.text.background, 7);
    ASSERT_EQ(m.keyboard.size(), 1u);  // still pending for the caller

    // The Enter left pending would answer the next call at once. F5 is queued beforehand because
    // no action is left to play in a wait.
    pc::flushKeyboard(m);
    key("F5");  // an extended key reports its scan code
    EXPECT_EQ(showInputField(m, d, bar), 63);
}

TEST_F(MenuBarTest, HelpAndBottomRows) {
    showSelectionHelp(m, d);
    EXPECT_EQ(cells(m, 23, 1, 80),
              "   To select, press the desired function key or use the arrow keys or a mouse   ");
    EXPECT_EQ(cells(m, 24, 1, 80),
              "   to position the highlight over a choice and press ENTER or  click the LEFT   ");
    EXPECT_EQ(cells(m, 25, 1, 80), "   mouse button." + std::string(64, ' '));
    // The last cell of row 25 has the help colours too, so the blank part of the row is painted
    // and not just the words. Row 22 must stay untouched.
    EXPECT_EQ(attribute(25, 80), pc::makeAttribute(7, 1));
    EXPECT_EQ(cells(m, 22, 1, 1), "x");

    clearBottomRows(m, d, static_cast<char>(178));
    for (int row = 23; row <= 25; ++row) EXPECT_EQ(cells(m, row, 1, 80), std::string(80, '\xb2'));
}

}  // namespace
}  // namespace orvex
