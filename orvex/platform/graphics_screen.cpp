/*
 * Draws lines, boxes, pixels and character cells into one-byte-per-pixel page buffers held in the
 * Machine. Shape coordinates go through physicalX and physicalY (logical window to viewport), are
 * rounded to whole pixels and clipped to the viewport, then written to the active page; text cells
 * skip that path and write by row and column. Beside the pixels, each page keeps a grid of
 * character codes, which clears and fills blank where they cover a cell completely.
 * setGraphicsMode has to run first, since it sizes the buffers and sets the viewport that bounds
 * later writes.
 */
#include "platform/graphics_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fonts.h"
#include "platform/input.h"
#include "platform/rounding.h"

namespace pc {

namespace {

// Small enough that a clamped value still fits in an int, yet far outside a 640-pixel-wide page.
constexpr double kFarAway = 1e9;  // coordinates beyond this are clamped before rounding

GraphicsScreen& gs(Machine& m) {
    return m.graphics;
}

// A pixel coordinate: far-away and NaN positions land beyond every viewport.
int pixel(double v) {
    // std::clamp would hand a NaN back unchanged, and converting that to int is undefined, so it
    // is caught first.
    if (std::isnan(v)) return static_cast<int>(kFarAway);
    return static_cast<int>(roundHalfEven(std::clamp(v, -kFarAway, kFarAway)));
}

// Physical pixel position (not yet rounded) of a point in the current coordinates.
double physicalX(const GraphicsScreen& g, double x) {
    // Without a window the coordinate already is a pixel. With one, x1 lands on viewLeft and x2 on
    // viewRight: viewport 0..639 and window 0..10 put x = 5 at 319.5, which pixel() rounds to the
    // even 320.
    if (!g.windowSet) return x;
    return g.viewLeft + (x - g.windowX1) * (g.viewRight - g.viewLeft) / (g.windowX2 - g.windowX1);
}

double physicalY(const GraphicsScreen& g, double y) {
    // The subtraction from viewBottom flips the axis, so logical y grows upwards: with viewport
    // 0..349 and window 0..10, y = 0 gives 349 and y = 10 gives 0.
    if (!g.windowSet) return y;
    return g.viewBottom - (y - g.windowY1) * (g.viewBottom - g.viewTop) / (g.windowY2 - g.windowY1);
}

uint8_t colourIndex(const Machine& m, int colour) {
    // In the two-colour mode any nonzero colour becomes 1; otherwise the low four bits count, so
    // 17 is stored as 1.
    if (m.mode == VideoMode::Cga640x200) return colour != 0 ? 1 : 0;
    return static_cast<uint8_t>(colour & 15);
}

bool insideView(const GraphicsScreen& g, int x, int y) {
    return x >= g.viewLeft && x <= g.viewRight && y >= g.viewTop && y <= g.viewBottom;
}

void plot(Machine& m, int x, int y, uint8_t colour) {
    GraphicsScreen& g = gs(m);
    // This test is also the bounds check for the index below: setViewport and resetViewport keep
    // the viewport within the page.
    if (!insideView(g, x, y)) return;
    g.pages[g.activePage][static_cast<size_t>(y) * g.width + x] = colour;
}

// Cuts the segment to the box; false when nothing of it lies inside.
bool clipSegment(double& x1, double& y1, double& x2, double& y2, double left, double top,
                 double right, double bottom) {
    // Liang-Barsky clipping: t0..t1 is the part of the segment still inside, as fractions of its
    // length. Each box side in turn can only shrink it.
    double t0 = 0, t1 = 1;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it is either wholly outside it or not limited
        // by it; dividing by p would be a division by zero.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double t = q[i] / p[i];
        // A negative p means the segment enters across this side, a positive one that it leaves.
        // For x from -10 to 10 and left = 0, p = -20 and q = -10, so t0 becomes 0.5 and the new
        // start is x = 0.
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return false;
    }
    // Both new ends are worked out from the old start before any parameter is overwritten.
    double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy;
    double nx2 = x1 + t1 * dx, ny2 = y1 + t1 * dy;
    x1 = nx1;
    y1 = ny1;
    x2 = nx2;
    y2 = ny2;
    return true;
}

// Bresenham line between physical points with the style mask starting at bit `phase`
// (counted from the most significant bit). Far-away parts are cut off first (one pixel
// outside the viewport is kept so that the pixels at its edges stay those of the whole line),
// the mask phase advancing by the pixels cut off at the start.
void drawPhysicalLine(Machine& m, double fx1, double fy1, double fx2, double fy2, int colour,
                      uint16_t style) {
    GraphicsScreen& g = gs(m);
    if (std::isnan(fx1) || std::isnan(fy1) || std::isnan(fx2) || std::isnan(fy2)) return;
    // An infinite end point is a far-away one (clipping infinities would give NaN).
    for (double* v : {&fx1, &fy1, &fx2, &fy2}) *v = std::clamp(*v, -kFarAway, kFarAway);
    // The start and the major axis are noted before clipSegment moves the ends, because the mask
    // phase must count from the unclipped start.
    const double ox = fx1, oy = fy1;
    const bool xMajor = std::fabs(fx2 - fx1) >= std::fabs(fy2 - fy1);
    if (!clipSegment(fx1, fy1, fx2, fy2, g.viewLeft - 1.0, g.viewTop - 1.0, g.viewRight + 1.0,
                     g.viewBottom + 1.0)) {
        return;
    }
    int x0 = pixel(fx1), y0 = pixel(fy1);
    int x1 = pixel(fx2), y1 = pixel(fy2);
    // A line takes one step per pixel along its major axis, so the distance cut off there is the
    // number of mask bits used up. Starting at x = -21 with viewLeft 0, the line is cut at -1: 20
    // pixels skipped, phase 4.
    double skipped =
        xMajor ? std::fabs(x0 - std::nearbyint(ox)) : std::fabs(y0 - std::nearbyint(oy));
    // The remainder is taken while the value is still a double; only the position within the
    // 16-bit mask matters.
    unsigned phase = static_cast<unsigned>(std::fmod(skipped, 16.0));
    const uint8_t c = colourIndex(m, colour);
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // dy is held negative, so a single error term serves both axes and all directions. When both
    // tests below pass, the step is diagonal.
    int err = dx + dy;
    for (;;) {
        // The phase advances for undrawn pixels too, so gaps and viewport edges do not shift the
        // pattern.
        if (style & (0x8000u >> (phase & 15))) plot(m, x0, y0, c);
        ++phase;
        // Tested after plotting, so the end pixel is drawn and a line of zero length still gives
        // one pixel.
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    m.videoDirty = true;
}

// Text cells wholly inside the pixel rectangle lose their character: it is painted over.
void forgetCoveredText(Machine& m, int left, int top, int right, int bottom) {
    GraphicsScreen& g = gs(m);
    const int h = cellHeight(m);
    for (int r = 0; r < g.textRows; ++r) {
        // Row r covers pixel lines r * h to r * h + h - 1, for example 14 to 27 for r = 1 and h =
        // 14. A partly covered cell keeps its code. An empty rectangle (left > right or top >
        // bottom) matches no cell.
        if (r * h < top || r * h + h - 1 > bottom) continue;
        for (int c = 0; c < kTextColumns; ++c) {
            if (c * 8 >= left && c * 8 + 7 <= right) {
                g.textCells[g.activePage][static_cast<size_t>(r) * kTextColumns + c] = 0;
            }
        }
    }
}

void clearTextCells(Machine& m, int page) {
    std::fill(gs(m).textCells[page].begin(), gs(m).textCells[page].end(), 0);
}

// Sizes and zeroes both pages and their text grids from width, height and textRows, which must
// therefore be set before the call.
void setUpPages(Machine& m) {
    GraphicsScreen& g = gs(m);
    for (int p = 0; p < 2; ++p) {
        g.pages[p].assign(static_cast<size_t>(g.width) * g.height, 0);
        g.textCells[p].assign(static_cast<size_t>(kTextColumns) * g.textRows, 0);
    }
}

}  // namespace

bool inGraphicsMode(const Machine& m) {
    return m.mode == VideoMode::Ega640x350 || m.mode == VideoMode::Cga640x200;
}

int cellHeight(const Machine& m) {
    switch (m.mode) {
        case VideoMode::Cga640x200:
            return 8;
        case VideoMode::Ega640x350:
            // 25 rows of 14 lines fill all 350; 43 rows of 8 use 344 and leave the last 6 lines
            // outside the text grid.
            return m.graphics.textRows == 43 ? 8 : 14;
        case VideoMode::Text80:
            return m.adapter == Adapter::Vga ? 16 : 14;
        case VideoMode::MonoText:
            return 14;
    }
    return 16;
}

void setGraphicsMode(Machine& m, GraphicsMode mode) {
    GraphicsScreen& g = gs(m);
    // The mode and page size come first: setUpPages, resetViewport and mouseModeChanged all work
    // from them.
    m.mode = mode == GraphicsMode::Ega640x350 ? VideoMode::Ega640x350 : VideoMode::Cga640x200;
    g.width = 640;
    g.height = mode == GraphicsMode::Ega640x350 ? 350 : 200;
    g.textRows = 25;
    setUpPages(m);
    g.shownPage = 0;
    g.activePage = 0;
    resetViewport(m);
    resetLogicalWindow(m);
    // The pen starts at the centre. It is kept in the caller's coordinates, not in pixels, so
    // changing the logical window later changes the place it stands for.
    g.penX = g.width / 2;
    g.penY = g.height / 2;
    m.text.cursorRow = 1;
    m.text.cursorColumn = 1;
    m.text.cursorVisible = false;
    m.text.foreground = 15;
    m.text.background = 0;
    mouseModeChanged(m);
    m.videoDirty = true;
}

void setGraphicsTextRows(Machine& m, int rows) {
    if (!inGraphicsMode(m)) return;
    GraphicsScreen& g = gs(m);
    // Anything other than 43 on the EGA screen falls back to 25. The grid size changes with it, so
    // the pages are rebuilt, while viewport, logical window, pen and page choice stay.
    g.textRows = (rows == 43 && m.mode == VideoMode::Ega640x350) ? 43 : 25;
    setUpPages(m);
    m.text.cursorRow = 1;
    m.text.cursorColumn = 1;
    m.videoDirty = true;
}

int graphicsPage(int page) {
    return std::clamp(page, 0, 1);
}

int shownGraphicsPage(const Machine& m) {
    return graphicsPage(m.graphics.shownPage);
}

void setGraphicsPages(Machine& m, int activePage, int shownPage) {
    gs(m).activePage = graphicsPage(activePage);
    gs(m).shownPage = graphicsPage(shownPage);
    m.videoDirty = true;
}

void clearGraphicsPage(Machine& m) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m)) return;
    std::vector<uint8_t>& page = g.pages[g.activePage];
    if (!g.viewportSet) {
        std::fill(page.begin(), page.end(), 0);
        clearTextCells(m, g.activePage);
    } else {
        // Viewport edges are inclusive, hence <= here and the + 1 in the width below.
        for (int y = g.viewTop; y <= g.viewBottom; ++y) {
            std::fill_n(page.begin() + static_cast<long>(y) * g.width + g.viewLeft,
                        g.viewRight - g.viewLeft + 1, 0);
        }
        forgetCoveredText(m, g.viewLeft, g.viewTop, g.viewRight, g.viewBottom);
    }
    m.videoDirty = true;
}

void setViewport(Machine& m, int left, int top, int right, int bottom) {
    GraphicsScreen& g = gs(m);
    // Corners may come in any order and are cut to the page: left 700 and right 100 give 100..639.
    // The page size must already be set, since std::clamp needs a valid range.
    g.viewLeft = std::clamp(std::min(left, right), 0, g.width - 1);
    g.viewRight = std::clamp(std::max(left, right), 0, g.width - 1);
    g.viewTop = std::clamp(std::min(top, bottom), 0, g.height - 1);
    g.viewBottom = std::clamp(std::max(top, bottom), 0, g.height - 1);
    g.viewportSet = true;
}

void resetViewport(Machine& m) {
    GraphicsScreen& g = gs(m);
    g.viewportSet = false;
    g.viewLeft = 0;
    g.viewTop = 0;
    g.viewRight = g.width - 1;
    g.viewBottom = g.height - 1;
}

void setLogicalWindow(Machine& m, double x1, double y1, double x2, double y2) {
    // A window without width or height would make physicalX or physicalY divide by zero, so it is
    // ignored and the previous one stays. Reversed bounds are accepted and mirror the axis.
    if (x1 == x2 || y1 == y2 || std::isnan(x1 - x2) || std::isnan(y1 - y2)) return;
    GraphicsScreen& g = gs(m);
    g.windowSet = true;
    g.windowX1 = x1;
    g.windowY1 = y1;
    g.windowX2 = x2;
    g.windowY2 = y2;
}

void resetLogicalWindow(Machine& m) {
    GraphicsScreen& g = gs(m);
    g.windowSet = false;
    g.windowX1 = g.windowY1 = g.windowX2 = g.windowY2 = 0;
}

void drawLine(Machine& m, double x1, double y1, double x2, double y2, int colour, uint16_t style) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m)) return;
    drawPhysicalLine(m, physicalX(g, x1), physicalY(g, y1), physicalX(g, x2), physicalY(g, y2),
                     colour, style);
    // The pen takes the unclipped logical end point, even when no part of the line was visible, so
    // a following lineTo continues from there.
    g.penX = x2;
    g.penY = y2;
}

void lineTo(Machine& m, double x, double y, int colour, uint16_t style) {
    drawLine(m, gs(m).penX, gs(m).penY, x, y, colour, style);
}

void movePen(Machine& m, double x, double y) {
    gs(m).penX = x;
    gs(m).penY = y;
}

void drawBox(Machine& m, double x1, double y1, double x2, double y2, int colour, uint16_t style) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m)) return;
    // Corners are rounded once, so adjoining sides meet on the same pixel. A NaN passes through
    // the clamp, and drawPhysicalLine then drops the sides that use it.
    const double ax = std::nearbyint(std::clamp(physicalX(g, x1), -kFarAway, kFarAway));
    const double ay = std::nearbyint(std::clamp(physicalY(g, y1), -kFarAway, kFarAway));
    const double bx = std::nearbyint(std::clamp(physicalX(g, x2), -kFarAway, kFarAway));
    const double by = std::nearbyint(std::clamp(physicalY(g, y2), -kFarAway, kFarAway));
    // The sides run round the box from the first corner back to it, each starting the style mask
    // afresh.
    drawPhysicalLine(m, ax, ay, bx, ay, colour, style);
    drawPhysicalLine(m, bx, ay, bx, by, colour, style);
    drawPhysicalLine(m, bx, by, ax, by, colour, style);
    drawPhysicalLine(m, ax, by, ax, ay, colour, style);
    g.penX = x2;
    g.penY = y2;
}

void fillBox(Machine& m, double x1, double y1, double x2, double y2, int colour) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m)) return;
    int ax = pixel(physicalX(g, x1)), ay = pixel(physicalY(g, y1));
    int bx = pixel(physicalX(g, x2)), by = pixel(physicalY(g, y2));
    // A box outside the viewport gives an empty range, such as left = 700 and right = 639, so
    // neither the loop nor forgetCoveredText touches anything.
    int left = std::max(std::min(ax, bx), g.viewLeft),
        right = std::min(std::max(ax, bx), g.viewRight);
    int top = std::max(std::min(ay, by), g.viewTop),
        bottom = std::min(std::max(ay, by), g.viewBottom);
    const uint8_t c = colourIndex(m, colour);
    for (int y = top; y <= bottom && left <= right; ++y) {
        std::fill_n(g.pages[g.activePage].begin() + static_cast<long>(y) * g.width + left,
                    right - left + 1, c);
    }
    forgetCoveredText(m, left, top, right, bottom);
    g.penX = x2;
    g.penY = y2;
    m.videoDirty = true;
}

void setPixel(Machine& m, double x, double y, int colour) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m)) return;
    plot(m, pixel(physicalX(g, x)), pixel(physicalY(g, y)), colourIndex(m, colour));
    // The pen moves even if the pixel was clipped away.
    g.penX = x;
    g.penY = y;
    m.videoDirty = true;
}

int readPixel(const Machine& m, double x, double y) {
    const GraphicsScreen& g = m.graphics;
    // Also -1 outside the graphics modes. Otherwise the result is the stored index, 0 or 1 in the
    // two-colour mode.
    if (!inGraphicsMode(m)) return -1;
    int px = pixel(physicalX(g, x)), py = pixel(physicalY(g, y));
    if (!insideView(g, px, py)) return -1;
    return g.pages[g.activePage][static_cast<size_t>(py) * g.width + px];
}

void drawTextCell(Machine& m, int row, int column, uint8_t code, int foreground, int background) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m) || row < 1 || row > g.textRows || column < 1 || column > kTextColumns) {
        return;
    }
    const int h = cellHeight(m);
    const uint8_t* rows = glyph(h, code);
    const uint8_t fg = colourIndex(m, foreground), bg = colourIndex(m, background);
    // Rows and columns count from 1: row 2, column 3 with 14-line cells starts at x = 16, y = 14.
    const int x0 = (column - 1) * 8, y0 = (row - 1) * h;
    std::vector<uint8_t>& page = g.pages[g.activePage];
    for (int r = 0; r < h && y0 + r < g.height; ++r) {
        uint8_t* line = page.data() + static_cast<size_t>(y0 + r) * g.width + x0;
        for (int b = 0; b < 8; ++b) line[b] = (rows[r] & (0x80 >> b)) ? fg : bg;
    }
    g.textCells[g.activePage][static_cast<size_t>(row - 1) * kTextColumns + (column - 1)] = code;
    m.videoDirty = true;
}

void scrollGraphicsText(Machine& m) {
    GraphicsScreen& g = gs(m);
    if (!inGraphicsMode(m)) return;
    const int h = cellHeight(m);
    // Only the text grid moves: with 43 rows it spans 344 lines, and the 6 below stay as they are.
    const size_t gridBytes = static_cast<size_t>(std::min(g.textRows * h, g.height)) * g.width;
    const size_t rowBytes = static_cast<size_t>(h) * g.width;
    uint8_t* page = g.pages[g.activePage].data();
    // Source and destination overlap, which memmove allows and memcpy does not.
    std::memmove(page, page + rowBytes, gridBytes - rowBytes);
    std::memset(page + gridBytes - rowBytes, 0, rowBytes);
    std::vector<uint8_t>& cells = g.textCells[g.activePage];
    std::copy(cells.begin() + kTextColumns, cells.end(), cells.begin());
    std::fill(cells.end() - kTextColumns, cells.end(), 0);
    m.videoDirty = true;
}

}  // namespace pc
