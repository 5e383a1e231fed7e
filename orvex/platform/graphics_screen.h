// Pixel graphics of the emulated PC: 640 x 350 in 16 colours with two pages, or 640 x 200 in
// two colours. Coordinates are physical pixels (origin top left, y down) unless a logical
// window is set. Every pixel conversion rounds halves to even. Drawing is clipped to the
// viewport.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace pc {

enum class GraphicsMode { Ega640x350, Cga640x200 };

// Switches to the graphics mode: both pages cleared, page 0 shown and written, viewport and
// logical window reset, text grid of 25 rows, cursor at (1, 1), text colours 15 on 0.
void setGraphicsMode(Machine& m, GraphicsMode mode);
// Text grid rows of the graphics mode: 25 or 43 (EGA only). Clears the screen.
void setGraphicsTextRows(Machine& m, int rows);
// Page arguments are clamped to the two pages (graphicsPage); shownGraphicsPage is the page on
// view.
void setGraphicsPages(Machine& m, int activePage, int shownPage);
int graphicsPage(int page);
int shownGraphicsPage(const Machine& m);
// Clears the active page (the viewport only, when one is set) to colour 0, with its text cells.
void clearGraphicsPage(Machine& m);

// Viewport in physical pixels, inclusive; clipping applies to everything drawn afterwards.
void setViewport(Machine& m, int left, int top, int right, int bottom);
void resetViewport(Machine& m);
// Logical coordinates over the viewport: (x1, y1) maps to its lower-left corner and (x2, y2)
// to its upper-right corner.
void setLogicalWindow(Machine& m, double x1, double y1, double x2, double y2);
void resetLogicalWindow(Machine& m);

// Lines and boxes with a 16-bit style mask that repeats along the line, most significant bit
// first, a 1 bit drawing the pixel. The pen moves to the end point.
void drawLine(Machine& m, double x1, double y1, double x2, double y2, int colour,
              uint16_t style = 0xFFFF);
void lineTo(Machine& m, double x, double y, int colour, uint16_t style = 0xFFFF);
void movePen(Machine& m, double x, double y);
void drawBox(Machine& m, double x1, double y1, double x2, double y2, int colour,
             uint16_t style = 0xFFFF);
// A filled box; text cells it wholly covers lose their recorded character.
void fillBox(Machine& m, double x1, double y1, double x2, double y2, int colour);
// Sets one pixel (and moves the pen there); outside the viewport nothing is drawn.
void setPixel(Machine& m, double x, double y, int colour);
// Colour of one pixel of the active page; -1 outside the viewport.
int readPixel(const Machine& m, double x, double y);

// Pixel dimensions of the current mode's text cells.
int cellHeight(const Machine& m);

// True in one of the two graphics modes.
bool inGraphicsMode(const Machine& m);
// Draws one character into the text cell (row, column) of the active page, foreground bits in
// `foreground` over the cell painted in `background`, and records it in the page's text cells.
// Not clipped by the viewport.
void drawTextCell(Machine& m, int row, int column, uint8_t code, int foreground, int background);
// Moves the text grid of the active page up by one text row (pixels and text cells); the
// bottom row becomes colour 0 and empty.
void scrollGraphicsText(Machine& m);

}  // namespace pc
