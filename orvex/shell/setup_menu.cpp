/*
 * Shows the settings in a framed window and edits p.currentSettings directly. SetupMenu::run draws
 * the window, moves a bar over the value fields and hands the chosen item to edit, which starts a
 * list editor or a number entry and then rewrites the field. The item numbers tie the line table,
 * the bar, the masks and the help texts together. Leaving with Esc keeps the edits in memory, S
 * also writes them to the file, and Q ends the program without writing them.
 */
#include "setup_menu.h"

#include <cmath>
#include <string>

#include "acquisition/live_trace.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/line_editor.h"
#include "platform/text_screen.h"
#include "window/line_message.h"
#include "window/menu_bar.h"
#include "window/numeric_mask.h"

namespace orvex {
namespace {

using pc::kEnter;
using pc::kEsc;
using pc::kScanDown;
using pc::kScanUp;

constexpr int kTextColumn = 22;
// Follows from the label: kTextColumn + kLabelLength = 22 + 25 = 47. All three have to change
// together, or a rewritten value would miss the place where draw put it.
constexpr int kValueColumn = 47;
constexpr int kHelpColumn = 10;
constexpr int kEntryLength = 14;  // the value field
// A number typed into the value field may be longer than the field and scrolls within it, up
// to 24 characters: a double's every digit with sign, point and exponent
// ("-2.2250738585072014E-308" is 24).
constexpr pc::NumberField kNumberEntry{.width = kEntryLength, .maxLength = 24};
constexpr int kInteriorRight = 73;  // last column inside the window

// Items of the bar; item k sits on row 4 + k.
enum Item : int16_t {
    kSampleRate = 1,
    kSetSize = 2,
    kVoltsPerCount = 3,
    kDbOffset = 4,
    // Numbers 5 to 7 have no setting: their rows 9 to 11 hold the second heading and the blank
    // rows around it. run makes the bar jump over them.
    kDisplayGain = 8,
    kDisplayOffset = 9,
    kWindowTime = 10,
    kUpdateRate = 11,
    kComPort = 12,
    kBitFormat = 13,
};

// Each setting line: a 25-character label and the mask of its 14-character value field.
struct Line {
    // Screen row; draw takes row - 4 as the item number, so row 12 belongs to kDisplayGain, 8.
    int row;
    const char* text;
};
constexpr Line kLines[] = {
    {5, "Input Sample Rate      -           ####"},
    {6, "Sample Set Size        -         ######"},
    {7, "Data to Voltage Factor -  ##.######^^^^"},
    {8, "Full Scale dB Offset   -        ####.##"},
    {12, "Display Gain           - ##,###,###,###"},
    {13, "Display Offset         - ##,###,###,###"},
    {14, "Display Window Time    -            ###"},
    {15, "Display Update Rate    -            ###"},
    {16, "COM Port for Input     -            ###"},
    {17, "Bit Format             -            ###"},
};
constexpr int kLabelLength = 25;

constexpr const char* kFooter = "  <ESC> OR <RIGHT> - Exit.  <S> - Save and Exit.  <Q> - Quit.  ";

constexpr const char* kHelpFixed =
    "       This parameter is set, no selection is possible.        ";
constexpr const char* kHelpStart =
    "           <RET> or mouse LEFT button to start edit.           ";
constexpr const char* kHelpList = "    Then use UP/DOWN arrow keys or mouse UP/DOWN to select.    ";
constexpr const char* kHelpListSet =
    "       <RET> or mouse LEFT button to set selected entry.       ";
constexpr const char* kHelpNumber =
    "             Enter numeric value then <RET> to set.            ";
constexpr const char* kHelpFactor =
    "      *** Enter scale factor according to bit format. ***      ";

// The setting holds the exponent and the screen shows the factor: a gain of 12 appears as 4096.
double gainShown(int16_t gain) {
    return std::ldexp(1.0, gain);
}

// Value of the item's setting as the screen shows it.
double itemValue(const Settings& s, int item) {
    // The 16-bit settings fit a double exactly, so one formatting path serves integers and reals
    // alike.
    switch (item) {
        case kSampleRate:
            return s.sampleRate;
        case kSetSize:
            return s.setSize;
        case kVoltsPerCount:
            return s.voltsPerCount;
        case kDbOffset:
            return s.fullScaleDbOffset;
        case kDisplayGain:
            return gainShown(s.displayGain);
        case kDisplayOffset:
            return s.displayOffset;
        case kWindowTime:
            return s.windowSeconds;
        case kUpdateRate:
            return s.updateSeconds;
        case kComPort:
            return s.comPort;
        case kBitFormat:
            return s.bitFormat;
        default:
            return 0;
    }
}

// Mask of the value field rewritten after an edit.
const char* fieldMask(int item) {
    // Each mask is 14 characters long, the width of the value field, and keeps the digits aligned
    // as in kLines. A shorter mask would shift the value to the left after an edit.
    switch (item) {
        case kSetSize:
            return "        ######";
        case kVoltsPerCount:
            return " ##.######^^^^";
        case kDbOffset:
            return "       ####.##";
        case kDisplayGain:
        case kDisplayOffset:
            return "##,###,###,###";
        case kBitFormat:
            return "            ##";
        default:
            return "           ###";
    }
}

// Lives for one visit to the menu and refers to the program's own state, so an edit takes effect
// without a copy back. showValue and the list editors rely on bar.rowBase, which run sets after
// draw; draw takes its rows from kLines and does not need the bar.
struct SetupMenu {
    Program& p;
    pc::Machine& m;
    DisplayState& d;
    MenuBar bar;

    uint8_t textAttribute() const { return colourAttribute(d, 15, 2); }

    void print(const std::string& text, int row, int column) {
        pc::fastPrint(m, text, row, column, textAttribute(), d.drawPage, d.snowSuppression);
    }

    // A setting line ends at the window's right edge: a value too wide for its field (written
    // whole after "%") is cut there instead of running over the frame and the rows below, and
    // the cells after the field are blanked so that no part of a wider earlier value stays.
    void printToEdge(std::string text, int row, int column) {
        // The resize both cuts and pads. From column 47 there are 73 + 1 - 47 = 27 cells, and from
        // column 22 there are 52.
        text.resize(static_cast<size_t>(kInteriorRight + 1 - column), ' ');
        print(text, row, column);
    }

    void showValue(int item, double value) {
        printToEdge(formatMask(fieldMask(item), value), bar.rowBase + item, kValueColumn);
    }

    void draw() {
        clearBottomRows(m, d, backgroundFill(d));
        drawMenuWindow(m, d, 2, 9, 23, 73, 15, 2, true, "PROGRAM SETUP MENU");

        const Settings& s = p.currentSettings;
        print("GENERAL SETUPS:", 3, kTextColumn);
        print("REAL TIME DISPLAY SETUPS:", 10, kTextColumn);
        for (const Line& line : kLines) {
            // One string holds label and mask: the first 25 characters are printed as they are,
            // and the rest formats the value.
            std::string text = line.text;
            printToEdge(text.substr(0, kLabelLength) +
                            formatMask(text.substr(kLabelLength), itemValue(s, line.row - 4)),
                        line.row, kTextColumn);
        }
        print(kFooter, 23, kHelpColumn);
    }

    void showHelp(int item) {
        const char* rows[3] = {nullptr, nullptr, nullptr};
        switch (item) {
            case kSampleRate:
                rows[0] = kHelpFixed;
                break;
            case kSetSize:
            case kDisplayGain:
            case kComPort:
            case kBitFormat:
                rows[0] = kHelpStart;
                rows[1] = kHelpList;
                rows[2] = kHelpListSet;
                break;
            case kVoltsPerCount:
                rows[0] = kHelpStart;
                rows[1] = kHelpNumber;
                rows[2] = kHelpFactor;
                break;
            // Takes the decibel offset, the display offset and the two times, which are typed as
            // numbers but need no third row.
            default:
                rows[0] = kHelpStart;
                rows[1] = kHelpNumber;
                break;
        }
        // Clears columns 10 to 72 of all three rows first, since an item with fewer help rows
        // would otherwise keep the text of the item before it.
        const std::string blank(63, ' ');
        for (int k = 0; k < 3; ++k) print(blank, 20 + k, kHelpColumn);
        for (int k = 0; k < 3; ++k)
            if (rows[k] != nullptr) print(rows[k], 20 + k, kHelpColumn);
    }

    // One step of a list editor: the pointer goes to the middle of the list, so that a move
    // of the mouse up or down reads as Up or Down.
    pc::InputEvent listStep() {
        // With a row base of 4 this is row 10, whichever item is being edited. The last known
        // position is set to the same cell, so that the jump itself is not taken for a move by the
        // user.
        const int row = bar.rowBase + 6;
        if (d.mousePresent) pc::setMouseTextPosition(m, row, kValueColumn);
        d.lastMouseRow = static_cast<int16_t>(row);
        d.lastMouseColumn = static_cast<int16_t>(kValueColumn);
        return waitInput(m, d);
    }

    void showCandidate(int item, double value) {
        // showValue prints in the normal colours and so wipes the highlight from the field; it has
        // to be painted again afterwards.
        showValue(item, value);
        paintHighlight(m, d, bar);
    }

    // Shared by the list editors and the main loop, so the left button acts as Enter and the right
    // one as Esc in both.
    static bool accepts(const pc::InputEvent& e) { return e.ascii == kEnter || e.leftPresses != 0; }
    static bool cancels(const pc::InputEvent& e) { return e.ascii == kEsc || e.rightPresses != 0; }

    void editSetSize() {
        Settings& s = p.currentSettings;
        const int16_t startIndex = s.setSizeIndex;
        int16_t index = s.setSizeIndex;
        // Starts from the size itself and not from the index, so accepting without a move leaves
        // the size unchanged.
        double candidate = s.setSize;
        for (;;) {
            pc::InputEvent e = listStep();
            if (e.scan == kScanUp && index > 0) {
                --index;
                // Index 0 gives 64 and index 7 gives 8192, so Down makes the set larger: from
                // index 5 (2048) it goes to 6 (4096). The list stops at both ends.
                candidate = std::ldexp(1.0, index + 6);
                showCandidate(kSetSize, candidate);
            } else if (e.scan == kScanDown && index < 7) {
                ++index;
                candidate = std::ldexp(1.0, index + 6);
                showCandidate(kSetSize, candidate);
            }
            if (accepts(e)) {
                s.setSize = static_cast<int16_t>(candidate);
                s.setSizeIndex = index;
                break;
            }
            if (cancels(e)) {
                s.setSizeIndex = startIndex;
                break;
            }
        }
        // The saved size follows without a save to the file. Otherwise a live trace that ends with
        // no block would put back the size from before this edit.
        p.savedSettings.setSize = s.setSize;
    }

    // Each step changes the setting itself, so Esc and the right button end the edit with the gain
    // last shown, unlike in the other list editors. Down raises it: from 3, shown as 8, to 4,
    // shown as 16. The upper limit depends on the current bit format.
    void editGain() {
        Settings& s = p.currentSettings;
        for (;;) {
            pc::InputEvent e = listStep();
            if (e.scan == kScanUp && s.displayGain > 0) {
                --s.displayGain;
                showCandidate(kDisplayGain, gainShown(s.displayGain));
            } else if (e.scan == kScanDown && s.displayGain < maxDisplayGain(s.bitFormat)) {
                ++s.displayGain;
                showCandidate(kDisplayGain, gainShown(s.displayGain));
            }
            if (accepts(e) || cancels(e)) return;
        }
    }

    // A list of two values: Up goes from `upFrom` to `upTo`, Down back.
    void editPair(int item, int16_t& setting, int16_t upFrom, int16_t upTo) {
        // The setting is written only when the choice is accepted. A value outside the pair, such
        // as a bit format of 8 loaded from the file, matches neither arrow and stays as it is.
        int16_t candidate = setting;
        for (;;) {
            pc::InputEvent e = listStep();
            if (e.scan == kScanUp && candidate == upFrom) {
                candidate = upTo;
                showCandidate(item, candidate);
            } else if (e.scan == kScanDown && candidate == upTo) {
                candidate = upFrom;
                showCandidate(item, candidate);
            }
            if (accepts(e)) {
                setting = candidate;
                return;
            }
            if (cancels(e)) return;
        }
    }

    // Enter as the first key keeps the value; otherwise a line entry in the value field
    // replaces it. An offset outside -1023..1023 rings the bell, is not kept, and the entry
    // starts again.
    void editNumber(int item) {
        // enterNumber returns from many places; switching the cursor here hides it again after
        // each of them.
        pc::showCursor(m, true);
        enterNumber(item);
        pc::showCursor(m, false);
    }

    void enterNumber(int item) {
        Settings& s = p.currentSettings;
        for (;;) {
            if (showInputField(m, d, bar) == kEnter) {
                // The field takes no clicks, so none made while it waited acts on the menu
                // afterwards (the line entry drops them the same way).
                pc::flushKeyboard(m);
                pc::dropMousePresses(m);
                return;
            }
            switch (item) {
                case kVoltsPerCount:
                    s.voltsPerCount = pc::readNumber(m, kNumberEntry);
                    return;
                case kDbOffset:
                    s.fullScaleDbOffset = pc::readNumber(m, kNumberEntry);
                    return;
                case kWindowTime:
                    s.windowSeconds = pc::readInteger(m, kNumberEntry);
                    return;
                case kUpdateRate:
                    s.updateSeconds = pc::readInteger(m, kNumberEntry);
                    return;
                case kDisplayOffset: {
                    const int16_t offset = pc::readInteger(m, kNumberEntry);
                    if (offsetAllowed(offset)) {
                        s.displayOffset = offset;
                        return;
                    }
                    // The break leaves only the switch, so the loop opens the input field again.
                    // An offset of 2000 ends up here, and the old offset stays in force until a
                    // valid one is entered.
                    pc::beep(m);
                    break;
                }
                default:
                    return;
            }
        }
    }

    void edit(int item) {
        Settings& s = p.currentSettings;
        switch (item) {
            case kSetSize:
                editSetSize();
                break;
            case kDisplayGain:
                editGain();
                break;
            case kComPort:
                // The order of the two values sets the direction: Up leads to port 1 here and to
                // 16 bits in the case below.
                editPair(item, s.comPort, 2, 1);
                break;
            case kBitFormat:
                editPair(item, s.bitFormat, 12, 16);
                break;
            case kVoltsPerCount:
            case kDbOffset:
            case kDisplayOffset:
            case kWindowTime:
            case kUpdateRate:
                editNumber(item);
                break;
            default:
                return;  // the sample rate cannot be changed here
        }
        // Rewriting from the setting removes a cancelled candidate or the typed characters. The
        // highlight comes after it because the rewrite uses the normal colours, and the pointer
        // goes back to the item because listStep had moved it to the middle of the list.
        showValue(item, itemValue(s, item));
        paintHighlight(m, d, bar);
        placeMouseOnItem(m, d, bar);
    }

    Screen run() {
        draw();
        bar.barColumn = kValueColumn;
        bar.rowBase = 4;
        bar.barWidth = 13;
        // Counts the unused numbers 5 to 7 as well, so that the last item, kBitFormat, is 13 and
        // falls on row 17.
        bar.itemCount = 13;
        bar.currentItem = 1;
        bar.previousItem = 1;
        bar.normalAttribute = textAttribute();
        bar.highlightAttribute = colourAttribute(d, 0, 7);
        if (d.mousePresent) confineMouse(m, d, bar);
        paintHighlight(m, d, bar);

        for (;;) {
            // Runs again after every event, so the help follows the bar.
            showHelp(bar.currentItem);
            pc::InputEvent e = waitInput(m, d);
            if (e.scan == kScanUp) {
                // Puts the bar just below the gap's upper edge, so that the single step up ends on
                // item 4 and not on 7.
                if (bar.currentItem == kDisplayGain) bar.currentItem = 5;
                moveBarUp(m, d, bar);
            } else if (e.scan == kScanDown) {
                // The same jump downwards: from 4 to 7, and the step then reaches item 8.
                if (bar.currentItem == kDbOffset) bar.currentItem = 7;
                moveBarDown(m, d, bar);
            } else if (accepts(e)) {
                edit(bar.currentItem);
            } else if (cancels(e)) {
                // Nothing is undone: accepted edits stay in currentSettings for this run, though
                // the file does not have them.
                clearHighlight(m, d, bar);
                return Screen::MainMenu;
            } else if (e.ascii == 'S' || e.ascii == 's') {
                clearHighlight(m, d, bar);
                std::string reason;
                // The main menu follows whether or not the save worked; after a failure the reason
                // is shown first and the values remain in memory.
                if (!saveSettings(p.currentSettings, p.savedSettings, kSettingsFile, &reason))
                    showLineMessage(m, d, std::string(kSettingsFile) + ": cannot save: " + reason);
                return Screen::MainMenu;
            } else if (e.ascii == 'Q' || e.ascii == 'q') {
                clearHighlight(m, d, bar);
                return Screen::Exit;
            }
        }
    }
};

}  // namespace

// The bar starts with its default values, and run fills it before its first use.
Screen showSetupMenu(Program& p, pc::Machine& m) {
    SetupMenu menu{p, m, p.display, {}};
    return menu.run();
}

}  // namespace orvex
