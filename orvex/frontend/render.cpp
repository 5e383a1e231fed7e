// Frame rendering of the page on view: colour and monochrome text with their attribute rules,
// the two graphics modes, and the line-drawing and shade characters drawn so that neighbouring
// cells join.
#include "frontend/render.h"

#include <algorithm>
#include <array>

#include "platform/fonts.h"
#include "platform/graphics_screen.h"
#include "platform/text_screen.h"

namespace pc {

namespace {

constexpr std::array<uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr uint32_t kMonoNormal = 0xAAAAAA;
constexpr uint32_t kMonoBright = 0xFFFFFF;
constexpr int kCellWidth = 8;

// One cell's bitmap: bit x of row y set = foreground pixel (bit 7 leftmost, as in the fonts).
struct CellBitmap {
    std::array<uint8_t, 16> rows{};
    int height = 16;

    void set(int x, int y) {
        if (x >= 0 && x < kCellWidth && y >= 0 && y < height) rows[y] |= uint8_t(0x80 >> x);
    }
    void clear(int x, int y) {
        if (x >= 0 && x < kCellWidth && y >= 0 && y < height) rows[y] &= uint8_t(~(0x80 >> x));
    }
    void fill(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y);
    }
    void erase(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) clear(x, y);
    }
};

// Arms of a line-drawing character: weight 0 (none), 1 (single) or 2 (double) towards each
// edge. Code page 437 gives both vertical arms the same weight when both exist, and likewise
// both horizontal arms.
struct Arms {
    int up = 0, down = 0, left = 0, right = 0;
};

// Line-drawing characters 179..218, as (up, down, left, right).
constexpr std::array<Arms, 40> kLineArms = {{
    {1, 1, 0, 0},  // 179 │
    {1, 1, 1, 0},  // 180 ┤
    {1, 1, 2, 0},  // 181 ╡
    {2, 2, 1, 0},  // 182 ╢
    {0, 2, 1, 0},  // 183 ╖
    {0, 1, 2, 0},  // 184 ╕
    {2, 2, 2, 0},  // 185 ╣
    {2, 2, 0, 0},  // 186 ║
    {0, 2, 2, 0},  // 187 ╗
    {2, 0, 2, 0},  // 188 ╝
    {2, 0, 1, 0},  // 189 ╜
    {1, 0, 2, 0},  // 190 ╛
    {0, 1, 1, 0},  // 191 ┐
    {1, 0, 0, 1},  // 192 └
    {1, 0, 1, 1},  // 193 ┴
    {0, 1, 1, 1},  // 194 ┬
    {1, 1, 0, 1},  // 195 ├
    {0, 0, 1, 1},  // 196 ─
    {1, 1, 1, 1},  // 197 ┼
    {1, 1, 0, 2},  // 198 ╞
    {2, 2, 0, 1},  // 199 ╟
    {2, 0, 0, 2},  // 200 ╚
    {0, 2, 0, 2},  // 201 ╔
    {2, 0, 2, 2},  // 202 ╩
    {0, 2, 2, 2},  // 203 ╦
    {2, 2, 0, 2},  // 204 ╠
    {0, 0, 2, 2},  // 205 ═
    {2, 2, 2, 2},  // 206 ╬
    {1, 0, 2, 2},  // 207 ╧
    {2, 0, 1, 1},  // 208 ╨
    {0, 1, 2, 2},  // 209 ╤
    {0, 2, 1, 1},  // 210 ╥
    {2, 0, 0, 1},  // 211 ╙
    {1, 0, 0, 2},  // 212 ╘
    {0, 1, 0, 2},  // 213 ╒
    {0, 2, 0, 1},  // 214 ╓
    {2, 2, 1, 1},  // 215 ╫
    {1, 1, 2, 2},  // 216 ╪
    {1, 0, 1, 0},  // 217 ┘
    {0, 1, 0, 1},  // 218 ┌
}};

// Geometry of the lines in a cell of the given height. Vertical lines are two pixels wide,
// horizontal ones one pixel high; double lines are two tracks around a gap.
struct LineGeometry {
    int height;
    int row;                              // single horizontal line
    int upperRow, lowerRow;               // tracks of a double horizontal line (gap = row)
    int singleLeft = 3, singleRight = 4;  // single vertical line
    int outerLeft = 1, innerLeft = 2;     // left track of a double vertical line
    int innerRight = 5, outerRight = 6;   // right track
    explicit LineGeometry(int h)
        : height(h), row(h / 2 - 1), upperRow(row - 1), lowerRow(row + 1) {}
};

// Draws a line-drawing character from its arms. Every arm runs to its cell edge at the same
// rows or columns in every character, so frames join without gaps.
void drawLineCharacter(CellBitmap& cell, const Arms& a) {
    const LineGeometry g(cell.height);
    const int bottom = cell.height - 1;
    const int right = kCellWidth - 1;
    const int vertical = std::max(a.up, a.down);
    const int horizontal = std::max(a.left, a.right);

    if (vertical == 2 && horizontal == 2) {
        // Double meets double: draw the arms as solid bands covering both tracks, then cut
        // the gap between the tracks out of each arm. What stays are the outer tracks running
        // around the corners and the inner tracks meeting at the junction.
        if (a.up) cell.fill(g.outerLeft, 0, g.outerRight, g.lowerRow);
        if (a.down) cell.fill(g.outerLeft, g.upperRow, g.outerRight, bottom);
        if (a.left) cell.fill(0, g.upperRow, g.outerRight, g.lowerRow);
        if (a.right) cell.fill(g.outerLeft, g.upperRow, right, g.lowerRow);
        if (a.up) cell.erase(g.singleLeft, 0, g.singleRight, g.row);
        if (a.down) cell.erase(g.singleLeft, g.row, g.singleRight, bottom);
        if (a.left) cell.erase(0, g.row, g.singleRight, g.row);
        if (a.right) cell.erase(g.singleLeft, g.row, right, g.row);
        return;
    }

    // Vertical arms. A one-sided arm ends where it meets the horizontal line: at a single
    // line itself, at the near track of a double line that runs through the cell, at the far
    // track of a double line that turns here.
    if (vertical) {
        const bool horizontalThrough = a.left && a.right;
        int top = 0, end = bottom;
        if (!a.up) {
            top = horizontal == 2 ? (horizontalThrough ? g.lowerRow : g.upperRow) : g.row;
        }
        if (!a.down) {
            end = horizontal == 2 ? (horizontalThrough ? g.upperRow : g.lowerRow) : g.row;
        }
        if (vertical == 1) {
            cell.fill(g.singleLeft, top, g.singleRight, end);
        } else {
            cell.fill(g.outerLeft, top, g.innerLeft, end);
            cell.fill(g.innerRight, top, g.outerRight, end);
        }
    }

    // Horizontal arms, with the same rule against the vertical line.
    if (horizontal) {
        const bool verticalThrough = a.up && a.down;
        int first = 0, last = right;
        if (!a.left) {
            first = vertical == 2 ? (verticalThrough ? g.innerRight : g.outerLeft) : g.singleLeft;
        }
        if (!a.right) {
            last = vertical == 2 ? (verticalThrough ? g.innerLeft : g.outerRight) : g.singleRight;
        }
        if (horizontal == 1) {
            cell.fill(first, g.row, last, g.row);
        } else {
            cell.fill(first, g.upperRow, last, g.upperRow);
            cell.fill(first, g.lowerRow, last, g.lowerRow);
        }
    }
}

// Bitmap of one character cell: line-drawing, shade and block characters are drawn here, the
// rest comes from the font.
CellBitmap cellBitmap(int cellHeight, uint8_t code) {
    CellBitmap cell;
    cell.height = cellHeight;
    const int bottom = cellHeight - 1;
    if (code >= 179 && code <= 218) {
        drawLineCharacter(cell, kLineArms[code - 179]);
    } else if (code >= 176 && code <= 178) {
        // Shades repeat every 4 columns and 2 rows, so a field of them shows no cell seams.
        static constexpr std::array<std::array<uint8_t, 2>, 3> kShades = {{
            {0x22, 0x88},
            {0x55, 0xAA},
            {0xDD, 0x77},
        }};
        for (int y = 0; y < cellHeight; ++y) cell.rows[y] = kShades[code - 176][y % 2];
    } else if (code == 219) {
        cell.fill(0, 0, 7, bottom);
    } else if (code == 220) {
        cell.fill(0, cellHeight / 2, 7, bottom);
    } else if (code == 221) {
        cell.fill(0, 0, 3, bottom);
    } else if (code == 222) {
        cell.fill(4, 0, 7, bottom);
    } else if (code == 223) {
        cell.fill(0, 0, 7, cellHeight / 2 - 1);
    } else {
        const uint8_t* rows = glyph(cellHeight, code);
        if (rows) std::copy(rows, rows + cellHeight, cell.rows.begin());
    }
    return cell;
}

// Colours and decorations of one text cell.
struct CellLook {
    uint32_t foreground = 0;
    uint32_t background = 0;
    bool blinking = false;
    bool underline = false;
};

CellLook colourCellLook(uint8_t attribute, bool blink) {
    CellLook look;
    int background = (attribute >> 4) & 7;
    if (attribute & 0x80) {
        if (blink)
            look.blinking = true;
        else
            background += 8;
    }
    look.foreground = kPalette[attribute & 15];
    look.background = kPalette[background];
    return look;
}

// The monochrome adapter knows only a few looks: invisible, reverse, underlined, bright and
// normal.
CellLook monoCellLook(uint8_t attribute, bool blink) {
    CellLook look;
    look.blinking = blink && (attribute & 0x80);
    if ((attribute & 0x77) == 0x00) {
        look.foreground = look.background = 0;
        look.blinking = false;
    } else if ((attribute & 0x77) == 0x70) {
        look.foreground = 0;
        look.background = kMonoNormal;
    } else {
        look.foreground = (attribute & 0x08) ? kMonoBright : kMonoNormal;
        look.background = 0;
        look.underline = (attribute & 0x07) == 0x01;
    }
    return look;
}

void renderText(const Machine& m, Frame& frame, bool blinkOn) {
    const bool mono = m.mode == VideoMode::MonoText;
    const int cellHeight =
        (mono || m.adapter == Adapter::Ega || m.adapter == Adapter::Ega64) ? 14 : 16;
    frame.width = kTextColumns * kCellWidth;
    frame.height = kTextRows * cellHeight;
    frame.pixels.assign(size_t(frame.width) * size_t(frame.height), 0);

    const int page = shownTextPage(m);
    const uint8_t* memory = m.text.memory.data() + size_t(page) * kTextPageBytes;
    // The one cursor belongs to the page that is written.
    const bool cursorShown = m.text.cursorVisible && blinkOn &&
                             (mono || m.text.activePage == m.text.shownPage) &&
                             m.text.cursorRow >= 1 && m.text.cursorRow <= kTextRows &&
                             m.text.cursorColumn >= 1 && m.text.cursorColumn <= kTextColumns;

    for (int row = 0; row < kTextRows; ++row) {
        for (int column = 0; column < kTextColumns; ++column) {
            const uint8_t* cellBytes = memory + (row * kTextColumns + column) * 2;
            const CellLook look = mono ? monoCellLook(cellBytes[1], m.text.blink)
                                       : colourCellLook(cellBytes[1], m.text.blink);
            CellBitmap cell;
            cell.height = cellHeight;
            if (!look.blinking || blinkOn) {
                cell = cellBitmap(cellHeight, cellBytes[0]);
                if (look.underline) cell.fill(0, cellHeight - 2, 7, cellHeight - 2);
            }
            if (cursorShown && row == m.text.cursorRow - 1 && column == m.text.cursorColumn - 1)
                cell.fill(0, cellHeight - 2, 7, cellHeight - 1);
            uint32_t* out = frame.pixels.data() + size_t(row * cellHeight) * frame.width +
                            size_t(column) * kCellWidth;
            for (int y = 0; y < cellHeight; ++y, out += frame.width)
                for (int x = 0; x < kCellWidth; ++x)
                    out[x] = (cell.rows[y] & (0x80 >> x)) ? look.foreground : look.background;
        }
    }
}

void renderGraphics(const Machine& m, Frame& frame, bool blinkOn) {
    const GraphicsScreen& g = m.graphics;
    const bool twoColours = m.mode == VideoMode::Cga640x200;
    frame.width = std::max(g.width, 0);
    frame.height = std::max(g.height, 0);
    const size_t count = size_t(frame.width) * size_t(frame.height);
    frame.pixels.assign(count, 0);
    auto colour = [twoColours](int index) {
        return twoColours ? (index ? 0xFFFFFFu : 0u) : kPalette[index & 15];
    };

    const int page = shownGraphicsPage(m);
    const std::vector<uint8_t>& pixels = g.pages[page];
    const size_t available = std::min(count, pixels.size());
    for (size_t i = 0; i < available; ++i) frame.pixels[i] = colour(pixels[i]);

    // Typed input in a graphics mode shows the cursor as an underline in its text cell.
    const int cellHeight = g.textRows > 0 ? g.height / g.textRows : 0;
    const int columns = frame.width / kCellWidth;
    if (m.text.cursorVisible && blinkOn && g.activePage == g.shownPage && cellHeight >= 2 &&
        m.text.cursorRow >= 1 && m.text.cursorRow <= g.textRows && m.text.cursorColumn >= 1 &&
        m.text.cursorColumn <= columns) {
        const uint32_t ink = colour(m.text.foreground & 15);
        const int top = m.text.cursorRow * cellHeight - 2;
        const int left = (m.text.cursorColumn - 1) * kCellWidth;
        for (int y = top; y < top + 2; ++y)
            for (int x = left; x < left + kCellWidth; ++x)
                frame.pixels[size_t(y) * frame.width + x] = ink;
    }
}

}  // namespace

uint32_t paletteColour(int index) {
    return kPalette[index & 15];
}

void renderFrame(const Machine& m, Frame& frame, bool blinkOn) {
    if (m.mode == VideoMode::Text80 || m.mode == VideoMode::MonoText)
        renderText(m, frame, blinkOn);
    else
        renderGraphics(m, frame, blinkOn);
}

}  // namespace pc
