// The highlight-bar menu shared by every menu of the program: the bar, the input wait that
// turns keyboard and mouse activity into menu events, the selection help and the numeric-entry
// field.
#pragma once

#include <cstdint>
#include <string>

#include "display_state.h"
#include "platform/input.h"
#include "platform/machine.h"

namespace orvex {

struct MenuBar {
    int16_t barColumn = 1;     // first column of the bar and of the item values
    int16_t rowBase = 0;       // row of item 0; item k is on row rowBase + k
    int16_t barWidth = 0;      // the bar covers barColumn .. barColumn + barWidth
    int16_t itemCount = 1;     // items 1 .. itemCount
    int16_t currentItem = 1;   // highlighted item
    int16_t previousItem = 1;  // item whose row was last painted highlighted
    int16_t normalAttribute = 0;
    int16_t highlightAttribute = 0;
};

// Row of the previous item back to normalAttribute, the current one to highlightAttribute;
// only attributes change.
void paintHighlight(pc::Machine& m, const DisplayState& d, MenuBar& bar);
// The highlighted row back to normalAttribute (before a menu hands over to another screen).
void clearHighlight(pc::Machine& m, const DisplayState& d, const MenuBar& bar);
// One item up or down, never wrapping; the mouse pointer follows the bar.
void moveBarUp(pc::Machine& m, DisplayState& d, MenuBar& bar);
void moveBarDown(pc::Machine& m, DisplayState& d, MenuBar& bar);

// A pointer that left the row of the last placed cell reports Up (72) or Down (80) in `scan`;
// a move along the row reports nothing.
void trackMouse(const pc::Machine& m, const DisplayState& d, pc::InputEvent& event);
// Sleeps until a key, a button press or (with a mouse) a change of pointer row arrives.
pc::InputEvent waitInput(pc::Machine& m, const DisplayState& d);

// Confines the pointer to the bar's area and puts it on item 1.
void confineMouse(pc::Machine& m, DisplayState& d, const MenuBar& bar);
// Puts the pointer on the current item.
void placeMouseOnItem(pc::Machine& m, DisplayState& d, const MenuBar& bar);

// Draws a menu's window on drawPage with drawWindowFrame: a double frame in cForeground on
// cBackground, the title in c15, the dimmed shadow (none in black and white). The interior
// rectangle is given in text cells.
void drawMenuWindow(pc::Machine& m, const DisplayState& d, int top, int left, int bottom, int right,
                    int foreground, int background, bool growOpen, const std::string& title);

// Waits for a menu's next event: Up and Down move the bar and wait again. Enter or a left
// click come back with `scan` set to the current item's function key (item k: F1 + k - 1);
// every other event comes back as it is.
pc::InputEvent waitMenuSelection(pc::Machine& m, DisplayState& d, MenuBar& bar);

// The three help rows 23 to 25 in c7 on c1.
void showSelectionHelp(pc::Machine& m, const DisplayState& d);
// Rows 23 to 25 filled with `fill`, in c7 on c1.
void clearBottomRows(pc::Machine& m, const DisplayState& d, char fill);

// Opens the numeric-entry field on the current item ("_" and barWidth blanks in the highlight
// attribute, cursor on the underscore, cursor colours c0 on c7) and waits for a key without
// taking it. Returns its character code, or its scan code for an extended key.
int showInputField(pc::Machine& m, const DisplayState& d, const MenuBar& bar);

}  // namespace orvex
