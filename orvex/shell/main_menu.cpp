/*
 * Draws the main menu once on the hidden page and later shows it by copying the stored image.
 * composeMainMenu has to run before showMainMenu, which adds only the selection help and the bar
 * to that image. The loop then maps function keys to screens.
 */
#include "main_menu.h"

#include <string>

#include "platform/keys.h"
#include "platform/text_screen.h"
#include "window/menu_bar.h"

namespace orvex {
namespace {

using pc::kEsc;
using pc::kScanF1;
using pc::kScanF6;

// Item k sits on row 9 + k and stands for function key Fk; item 5 has no text.
constexpr const char* kItems[6] = {
    "<F1> Real Time Data Input.          ",
    "<F2> Data Input From File.",
    "<F3> Simulated Data Input.",
    "<F4> Setup Menu.",
    "",
    "<F6> Exit Program.",
};

// Row base and column match the text printed by composeMainMenu: item 1 is on row 9 + 1 = 10 and
// item 6 on row 15. The empty item 5 is counted, which keeps item numbers and function keys in
// step.
void setMainMenuBar(Program& p) {
    MenuBar& bar = p.mainMenu;
    bar.barColumn = 23;
    bar.rowBase = 9;
    bar.barWidth = 35;
    bar.itemCount = 6;
    bar.currentItem = 1;
    bar.previousItem = 1;
    bar.normalAttribute = colourAttribute(p.display, 14, 1);
    bar.highlightAttribute = colourAttribute(p.display, 1, 7);
}

}  // namespace

void composeMainMenu(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    // Everything below draws on the page named by drawPage. The image must be saved before
    // drawPage goes back to 0, or the visible page would be stored instead.
    d.drawPage = 1;
    std::string background(pc::kTextColumns, backgroundFill(d));
    for (int row = 1; row <= pc::kTextRows; ++row)
        pc::fastPrint(m, background, row, 1, colourAttribute(d, 7, 1), d.drawPage,
                      d.snowSuppression);

    drawMenuWindow(m, d, 9, 21, 16, 60, 14, 1, false,
                   "ZAN DATA DISPLAY " + p.versionMajor + "." + p.versionMinor + " MAIN MENU");

    for (int k = 0; k < 6; ++k)
        pc::fastPrint(m, kItems[k], 10 + k, 23, colourAttribute(d, 14, 1), d.drawPage,
                      d.snowSuppression);

    pc::saveScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    d.drawPage = 0;
}

Screen showMainMenu(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    showSelectionHelp(m, d);
    setMainMenuBar(p);
    MenuBar& bar = p.mainMenu;
    if (d.mousePresent) confineMouse(m, d, bar);
    paintHighlight(m, d, bar);

    for (;;) {
        pc::InputEvent e = waitMenuSelection(m, d, bar);
        const int scan = e.scan;
        switch (scan) {
            case kScanF1:
                clearHighlight(m, d, bar);
                return Screen::LiveTrace;
            // Scan codes of neighbouring function keys are consecutive, so kScanF1 + 1 is F2 and
            // kScanF1 + 3 is F4.
            case kScanF1 + 1:
                clearHighlight(m, d, bar);
                return Screen::FileInput;
            case kScanF1 + 2:
                clearHighlight(m, d, bar);
                return Screen::SimulatedInput;
            case kScanF1 + 3:
                clearHighlight(m, d, bar);
                return Screen::SetupMenu;
            default:
                break;
        }
        // Only the upper-case "Q" leaves; "q" is ignored like F5 and the empty item.
        if (scan == kScanF6 || e.rightPresses != 0 || e.ascii == kEsc || e.ascii == 'Q')
            return Screen::Exit;
    }
}

}  // namespace orvex
