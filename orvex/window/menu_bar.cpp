/*
 * Runs a vertical menu whose highlight is moved by arrow keys or the mouse. Mouse movement is
 * turned into arrow scan codes, so waitMenuSelection handles both alike, and a click or ENTER
 * becomes the function key of the current item. The bar's previousItem remembers which row is
 * painted, and the display state's last mouse position tells the user's movement from the
 * program's own. A menu that uses the mouse calls confineMouse before it waits.
 */
#include "menu_bar.h"

#include <string>

#include "platform/keys.h"
#include "platform/text_screen.h"
#include "window/window_frame.h"

namespace orvex {
namespace {

using pc::kScanDown;
using pc::kScanUp;

// Items count from 1, so item 1 lies on the row below rowBase. Changing attributes alone leaves
// the item's text in place.
void paintRow(pc::Machine& m, const DisplayState& d, const MenuBar& bar, int item, int attribute) {
    int row = bar.rowBase + item;
    pc::fillAttributes(m, row, bar.barColumn, row, bar.barColumn + bar.barWidth,
                       static_cast<uint8_t>(attribute), d.drawPage, d.snowSuppression);
}

// The position is recorded together with the move; otherwise trackMouse would take the program's
// own move for the user's.
void putPointer(pc::Machine& m, DisplayState& d, int row, int column) {
    if (d.mousePresent) pc::setMouseTextPosition(m, row, column);
    d.lastMouseRow = static_cast<int16_t>(row);
    d.lastMouseColumn = static_cast<int16_t>(column);
}

bool anything(const pc::InputEvent& e) {
    return e.scan != 0 || e.ascii != 0 || e.leftPresses != 0 || e.middlePresses != 0 ||
           e.rightPresses != 0;
}

}  // namespace

// The old row is painted first, so that when both items are the same the row ends up highlighted.
// previousItem must already name a row of the menu on the first call, since that row is repainted.
void paintHighlight(pc::Machine& m, const DisplayState& d, MenuBar& bar) {
    paintRow(m, d, bar, bar.previousItem, bar.normalAttribute);
    paintRow(m, d, bar, bar.currentItem, bar.highlightAttribute);
    bar.previousItem = bar.currentItem;
}

// Uses previousItem, the row last painted, which still holds if currentItem has changed without a
// repaint.
void clearHighlight(pc::Machine& m, const DisplayState& d, const MenuBar& bar) {
    paintRow(m, d, bar, bar.previousItem, bar.normalAttribute);
}

void moveBarUp(pc::Machine& m, DisplayState& d, MenuBar& bar) {
    // The bar stops at the first item and does not wrap round.
    if (bar.currentItem == 1) return;
    --bar.currentItem;
    paintHighlight(m, d, bar);
    putPointer(m, d, bar.rowBase + bar.currentItem, bar.barColumn);
}

void moveBarDown(pc::Machine& m, DisplayState& d, MenuBar& bar) {
    if (bar.currentItem == bar.itemCount) return;
    ++bar.currentItem;
    paintHighlight(m, d, bar);
    putPointer(m, d, bar.rowBase + bar.currentItem, bar.barColumn);
}

// Compares rows to choose the arrow; a sideways move gives no scan code. With the last row at 8
// and the pointer at 10 the event becomes Down, and moveBarDown then puts the pointer on the new
// item's row, so one poll moves the bar by one item however far the mouse went.
void trackMouse(const pc::Machine& m, const DisplayState& d, pc::InputEvent& event) {
    auto [row, column] = pc::mouseTextPosition(m);
    if (row == d.lastMouseRow && column == d.lastMouseColumn) return;
    if (d.lastMouseRow > row) event.scan = kScanUp;
    if (d.lastMouseRow < row) event.scan = kScanDown;
}

// The last mouse position is not updated here. The caller has to move the bar or place the
// pointer, or the next call reports the same movement again.
pc::InputEvent waitInput(pc::Machine& m, const DisplayState& d) {
    for (;;) {
        pc::InputEvent event = pc::pollInput(m, d.mousePresent);
        if (d.mousePresent) trackMouse(m, d, event);
        if (anything(event)) return event;
        pc::waitForEvent(m);
    }
}

void confineMouse(pc::Machine& m, DisplayState& d, const MenuBar& bar) {
    pc::setMouseTextWindow(m, bar.rowBase + 1, bar.barColumn, bar.rowBase + bar.itemCount,
                           bar.barColumn + bar.barWidth);
    // The pointer starts on item 1 whatever currentItem is; placeMouseOnItem, called afterwards,
    // brings it to the bar.
    putPointer(m, d, bar.rowBase + 1, bar.barColumn);
}

void placeMouseOnItem(pc::Machine& m, DisplayState& d, const MenuBar& bar) {
    putPointer(m, d, bar.rowBase + bar.currentItem, bar.barColumn);
}

void showSelectionHelp(pc::Machine& m, const DisplayState& d) {
    static const char* const kHelp[3] = {
        "   To select, press the desired function key or use the arrow keys or a mouse   ",
        "   to position the highlight over a choice and press ENTER or  click the LEFT   ",
        "   mouse button.                                                                ",
    };
    uint8_t attribute = colourAttribute(d, 7, 1);
    for (int k = 0; k < 3; ++k)
        pc::fastPrint(m, kHelp[k], 23 + k, 1, attribute, d.drawPage, d.snowSuppression);
}

void clearBottomRows(pc::Machine& m, const DisplayState& d, char fill) {
    std::string line(pc::kTextColumns, fill);
    uint8_t attribute = colourAttribute(d, 7, 1);
    for (int row = 23; row <= 25; ++row)
        pc::fastPrint(m, line, row, 1, attribute, d.drawPage, d.snowSuppression);
}

int showInputField(pc::Machine& m, const DisplayState& d, const MenuBar& bar) {
    int row = bar.rowBase + bar.currentItem;
    // The underscore and barWidth blanks make barWidth + 1 characters, which cover the item's text
    // from barColumn to barColumn + barWidth.
    std::string field = "_" + std::string(bar.barWidth, ' ');
    pc::fastPrint(m, field, row, bar.barColumn, static_cast<uint8_t>(bar.highlightAttribute),
                  d.drawPage, d.snowSuppression);
    pc::locate(m, row, bar.barColumn);
    pc::setTextColours(m, colour(d, 0), colour(d, 7));
    for (;;) {
        pc::PeekedKey key = pc::peekKey(m);
        if (key.kind != 0) return key.code;
        pc::waitForEvent(m);
    }
}

// The two colours are numbers in the colour map and are looked up here, so callers must not pass
// colours already mapped. In monochrome the window has no shadow.
void drawMenuWindow(pc::Machine& m, const DisplayState& d, int top, int left, int bottom, int right,
                    int foreground, int background, bool growOpen, const std::string& title) {
    FramedWindow w{.top = top,
                   .left = left,
                   .bottom = bottom,
                   .right = right,
                   .style = kFrameDouble,
                   .foreground = colour(d, foreground),
                   .background = colour(d, background),
                   .growOpen = growOpen,
                   .shadow = d.monochrome ? kShadowNone : kShadowDimmed,
                   .titleColour = colour(d, 15),
                   .title = title,
                   .page = d.drawPage,
                   .snow = d.snowSuppression};
    drawWindowFrame(m, w);
}

pc::InputEvent waitMenuSelection(pc::Machine& m, DisplayState& d, MenuBar& bar) {
    for (;;) {
        pc::InputEvent e = waitInput(m, d);
        if (e.scan == pc::kScanUp) {
            moveBarUp(m, d, bar);
        } else if (e.scan == pc::kScanDown) {
            moveBarDown(m, d, bar);
        } else {
            // Function key scan codes run on from F1, so item 3 gives kScanF1 + 2, the code of F3.
            // Other keys and buttons are returned as they came, without moving the bar, and the
            // caller decides what they mean.
            if (e.leftPresses != 0 || e.ascii == pc::kEnter)
                e.scan = bar.currentItem + pc::kScanF1 - 1;
            return e;
        }
    }
}

}  // namespace orvex
