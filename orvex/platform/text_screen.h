// Text pages of the emulated PC: 80 x 25 cells (character, attribute) per page, the page on
// view, the cursor and the colours of text written at the cursor. Rows and columns count
// from 1. In the monochrome mode there is one page and every page argument is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/machine.h"

namespace pc {

using ScreenImage = std::array<uint8_t, kScreenCells * 2>;  // 2000 cells, character then attribute

// (b AND 15) x 16 + (128 if f AND 16) + (f AND 15).
uint8_t makeAttribute(int foreground, int background);

// Writes the text with one attribute into consecutive cells from (row, column) of the page;
// a text running past column 80 continues on the next row (cells past the page end are
// dropped). The cursor does not move. `snow` is accepted for retrace pacing, which has no
// effect on this display.
void fastPrint(Machine& m, std::string_view text, int row, int column, uint8_t attribute, int page,
               bool snow);
// Sets the attribute of every cell of the inclusive rectangle; characters stay.
void fillAttributes(Machine& m, int top, int left, int bottom, int right, uint8_t attribute,
                    int page, bool snow);
void saveScreen(Machine& m, ScreenImage& image, int page, bool snow);
void restoreScreen(Machine& m, const ScreenImage& image, int page, bool snow);
// Blanks the page on view in eight interleaved vertical stripes (column offsets 0, 7, 1, 6,
// 2, 5, 3, 4), pacing each pass visibly through the backend.
void wipeScreen(Machine& m, uint8_t attribute);
// false: attribute bit 7 selects a bright background; true: it makes the character blink.
void setBlink(Machine& m, bool blink);

// Selects 80 x 25 text (mode 7 on the monochrome adapter, else mode 3), clears all pages,
// shows and writes page 0, cursor at (1, 1).
void setTextMode(Machine& m);
// Page written by cursor output and the page on view (like SCREEN ,,active,shown).
void setTextPages(Machine& m, int activePage, int shownPage);

// Cursor and cursor output; these also work in the graphics modes, where the cursor moves on
// the text grid of the active graphics page and text is drawn into its pixels.
void locate(Machine& m, int row, int column);
void showCursor(Machine& m, bool visible);
// Colours for text written at the cursor: text mode foreground 0..31 (16 = blink) and
// background 0..15; graphics modes foreground and background colour indexes.
void setTextColours(Machine& m, int foreground, int background);
// Writes the text at the cursor in the cursor colours and moves the cursor past it, wrapping
// at column 80 and scrolling the page at the bottom row. '\n' moves to the next line.
void printText(Machine& m, std::string_view text);

// Writes one character in the cursor colours at (row, column) of the page written by cursor
// output, text or graphics; the cursor does not move. Used by the line editor's echo.
void putCharacter(Machine& m, int row, int column, uint8_t code);
// Rows of the cursor's text grid: 25 in text mode, the graphics mode's text rows otherwise.
int cursorGridRows(const Machine& m);

// The page a page argument stands for: always 0 in the monochrome mode, else clamped to the
// eight pages. shownTextPage is that of the page on view.
int textPage(const Machine& m, int page);
int shownTextPage(const Machine& m);

// Cell access for the program and the dumps.
uint8_t cellCharacter(const Machine& m, int page, int row, int column);
uint8_t cellAttribute(const Machine& m, int page, int row, int column);

// Facts the display detection reads from the adapter.
struct VideoFacts {
    int mode = 3;  // current video mode number
    int columns = 80;
    int shownPage = 0;
};
VideoFacts readVideoFacts(const Machine& m);
// EGA information service: present when memoryCode <= 3 and monitorCode <= 1;
// memory = 64 x (memoryCode + 1) KB. Without an EGA-class adapter the codes are out of range.
struct EgaInfo {
    int memoryCode = 0x10;
    int monitorCode = 0x10;
};
EgaInfo readEgaInfo(const Machine& m);
// Display-combination service (answered by VGA adapters).
bool displayCombinationSupported(const Machine& m);

}  // namespace pc
