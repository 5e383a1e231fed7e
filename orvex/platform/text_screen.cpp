/*
 * Keeps the text screen as pairs of character and attribute bytes in m.text.memory and offers two
 * ways to write it. The direct calls take a page, a position and often an attribute, and leave the
 * cursor alone. Cursor output runs from printText through putCharacter and newLine, using the
 * active page and the cursor colours; in graphics modes these two hand over to drawTextCell and
 * scrollGraphicsText. Page numbers pass through textPage before they become offsets, and changes
 * to cells or cursor set videoDirty.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/backend.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"

namespace pc {

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kClearAttribute = 0x07;
constexpr double kWipePassSeconds = 0.06;

bool isMono(const Machine& m) {
    return m.mode == VideoMode::MonoText;
}

// Offset of the character byte; the attribute follows it. Page 0, row 2, column 3 gives (80 + 2) *
// 2 = 164. Nothing is checked here, so callers pass a resolved page and a position on the screen.
size_t cellOffset(int page, int row, int column) {
    return static_cast<size_t>(page) * kTextPageBytes +
           static_cast<size_t>(((row - 1) * kTextColumns + (column - 1)) * 2);
}

bool insideScreen(int row, int column) {
    return row >= 1 && row <= kTextRows && column >= 1 && column <= kTextColumns;
}

void clearTextPage(Machine& m, int page, uint8_t attribute) {
    uint8_t* base = m.text.memory.data() + static_cast<size_t>(page) * kTextPageBytes;
    for (int cell = 0; cell < kScreenCells; ++cell) {
        base[cell * 2] = kBlank;
        base[cell * 2 + 1] = attribute;
    }
}

uint8_t cursorAttribute(const Machine& m) {
    return makeAttribute(m.text.foreground, m.text.background);
}

void scrollTextPage(Machine& m, int page, uint8_t attribute) {
    uint8_t* base = m.text.memory.data() + static_cast<size_t>(page) * kTextPageBytes;
    const size_t rowBytes = kTextColumns * 2;
    // Source and destination overlap by all but one row, hence memmove and not memcpy.
    std::memmove(base, base + rowBytes, rowBytes * (kTextRows - 1));
    uint8_t* last = base + rowBytes * (kTextRows - 1);
    for (int c = 0; c < kTextColumns; ++c) {
        last[c * 2] = kBlank;
        last[c * 2 + 1] = attribute;
    }
}

// Moves the cursor to the next row, scrolling the grid when it leaves the bottom row.
void newLine(Machine& m) {
    m.text.cursorColumn = 1;
    if (m.text.cursorRow < cursorGridRows(m)) {
        ++m.text.cursorRow;
        return;
    }
    // On the bottom row the cursor stays where it is and the contents move up instead. In text
    // mode the freed row takes the current cursor colours.
    if (inGraphicsMode(m)) {
        scrollGraphicsText(m);
    } else {
        scrollTextPage(m, textPage(m, m.text.activePage), cursorAttribute(m));
    }
    m.videoDirty = true;
}

}  // namespace

// Foreground 30 on background 1 gives 16 + 128 + 14 = 158: bit 4 of the foreground moves to bit 7
// of the attribute.
uint8_t makeAttribute(int foreground, int background) {
    return static_cast<uint8_t>((background & 15) * 16 + ((foreground & 16) ? 128 : 0) +
                                (foreground & 15));
}

void fastPrint(Machine& m, std::string_view text, int row, int column, uint8_t attribute, int page,
               bool /*snow*/) {
    if (text.empty()) return;
    int p = textPage(m, page);
    // Counts cells from 0 across the page. "ABCD" at row 1, column 79 fills cells 78 to 81, so C
    // and D land on row 2. A start before the page gives a negative cell; those characters are
    // skipped but still counted, so the rest keeps its place.
    long long cell = (static_cast<long long>(row) - 1) * kTextColumns + column - 1;
    for (char ch : text) {
        if (cell >= 0 && cell < kScreenCells) {
            size_t at = static_cast<size_t>(p) * kTextPageBytes + static_cast<size_t>(cell) * 2;
            m.text.memory[at] = static_cast<uint8_t>(ch);
            m.text.memory[at + 1] = attribute;
        }
        ++cell;
    }
    m.videoDirty = true;
}

void fillAttributes(Machine& m, int top, int left, int bottom, int right, uint8_t attribute,
                    int page, bool /*snow*/) {
    int p = textPage(m, page);
    // The rectangle is clipped to the screen, and one with its edges reversed changes nothing.
    for (int r = std::max(top, 1); r <= std::min(bottom, kTextRows); ++r) {
        for (int c = std::max(left, 1); c <= std::min(right, kTextColumns); ++c) {
            m.text.memory[cellOffset(p, r, c) + 1] = attribute;
        }
    }
    m.videoDirty = true;
}

void saveScreen(Machine& m, ScreenImage& image, int page, bool /*snow*/) {
    const uint8_t* base =
        m.text.memory.data() + static_cast<size_t>(textPage(m, page)) * kTextPageBytes;
    // Raw copy of one page's cells; cursor, colours and page selection are not part of the image.
    std::copy(base, base + image.size(), image.begin());
}

void restoreScreen(Machine& m, const ScreenImage& image, int page, bool /*snow*/) {
    uint8_t* base = m.text.memory.data() + static_cast<size_t>(textPage(m, page)) * kTextPageBytes;
    std::copy(image.begin(), image.end(), base);
    m.videoDirty = true;
}

void wipeScreen(Machine& m, uint8_t attribute) {
    static constexpr int kOrder[8] = {0, 7, 1, 6, 2, 5, 3, 4};
    int p = textPage(m, m.text.shownPage);
    for (int k : kOrder) {
        for (int r = 1; r <= kTextRows; ++r) {
            // Each pass blanks ten columns: k = 0 takes 1, 9, up to 73, and k = 7 takes 8, 16, up
            // to 80.
            for (int c = k + 1; c <= kTextColumns; c += 8) {
                size_t at = cellOffset(p, r, c);
                m.text.memory[at] = kBlank;
                m.text.memory[at + 1] = attribute;
            }
        }
        // Marked in every pass, before the pause, so that each stage can be drawn. Eight passes
        // ask for 0.48 seconds in all; without a backend they run straight through.
        m.videoDirty = true;
        if (m.backend != nullptr) m.backend->pace(m, kWipePassSeconds);
    }
}

int textPage(const Machine& m, int page) {
    return isMono(m) ? 0 : std::clamp(page, 0, kTextPages - 1);
}

int shownTextPage(const Machine& m) {
    return textPage(m, m.text.shownPage);
}

void setBlink(Machine& m, bool blink) {
    m.text.blink = blink;
    m.videoDirty = true;
}

void setTextMode(Machine& m) {
    m.mode = m.adapter == Adapter::Mono ? VideoMode::MonoText : VideoMode::Text80;
    for (int p = 0; p < kTextPages; ++p) clearTextPage(m, p, kClearAttribute);
    m.text.shownPage = 0;
    m.text.activePage = 0;
    m.text.cursorRow = 1;
    m.text.cursorColumn = 1;
    m.text.cursorVisible = false;
    // Colours 7 on 0 make the same attribute as kClearAttribute, so new text matches the cleared
    // pages.
    m.text.foreground = 7;
    m.text.background = 0;
    m.text.blink = true;
    mouseModeChanged(m);
    m.videoDirty = true;
}

void setTextPages(Machine& m, int activePage, int shownPage) {
    m.text.activePage = textPage(m, activePage);
    m.text.shownPage = textPage(m, shownPage);
    m.videoDirty = true;
}

int cursorGridRows(const Machine& m) {
    return inGraphicsMode(m) ? m.graphics.textRows : kTextRows;
}

void locate(Machine& m, int row, int column) {
    // Positions off the grid are pulled to its edge, whereas putCharacter ignores them.
    m.text.cursorRow = std::clamp(row, 1, cursorGridRows(m));
    m.text.cursorColumn = std::clamp(column, 1, kTextColumns);
    m.videoDirty = true;
}

void showCursor(Machine& m, bool visible) {
    m.text.cursorVisible = visible;
    m.videoDirty = true;
}

// Values are masked, not clamped: foreground 33 becomes 1 in text mode. Graphics modes drop the
// blink bit. Cells already written keep their colours, so no redraw is asked for.
void setTextColours(Machine& m, int foreground, int background) {
    if (inGraphicsMode(m)) {
        m.text.foreground = foreground & 15;
        m.text.background = background & 15;
    } else {
        m.text.foreground = foreground & 31;
        m.text.background = background & 15;
    }
}

void putCharacter(Machine& m, int row, int column, uint8_t code) {
    if (row < 1 || row > cursorGridRows(m) || column < 1 || column > kTextColumns) return;
    if (inGraphicsMode(m)) {
        drawTextCell(m, row, column, code, m.text.foreground, m.text.background);
    } else {
        size_t at = cellOffset(textPage(m, m.text.activePage), row, column);
        m.text.memory[at] = code;
        m.text.memory[at + 1] = cursorAttribute(m);
    }
    m.videoDirty = true;
}

void printText(Machine& m, std::string_view text) {
    for (char ch : text) {
        if (ch == '\n') {
            newLine(m);
        } else if (ch == '\r') {
            m.text.cursorColumn = 1;
        } else {
            putCharacter(m, m.text.cursorRow, m.text.cursorColumn, static_cast<uint8_t>(ch));
            // The wrap comes right after column 80 is written, not before the next character. A
            // character in the bottom right corner therefore scrolls at once, and a '\n' after a
            // full row leaves an empty row.
            if (++m.text.cursorColumn > kTextColumns) newLine(m);
        }
    }
    m.videoDirty = true;
}

// Off-screen positions read as a blank, while a page out of range is clamped by textPage.
uint8_t cellCharacter(const Machine& m, int page, int row, int column) {
    if (!insideScreen(row, column)) return kBlank;
    return m.text.memory[cellOffset(textPage(m, page), row, column)];
}

uint8_t cellAttribute(const Machine& m, int page, int row, int column) {
    if (!insideScreen(row, column)) return 0;
    return m.text.memory[cellOffset(textPage(m, page), row, column) + 1];
}

VideoFacts readVideoFacts(const Machine& m) {
    VideoFacts facts;
    facts.mode = static_cast<int>(m.mode);
    facts.columns = kTextColumns;
    // Text and graphics modes each keep their own page on view.
    facts.shownPage = inGraphicsMode(m) ? m.graphics.shownPage : m.text.shownPage;
    return facts;
}

EgaInfo readEgaInfo(const Machine& m) {
    switch (m.adapter) {
        case Adapter::Vga:
        case Adapter::Ega:
            // Code 3 stands for 64 x 4 = 256 KB, and code 0 below for 64 KB. The other adapters
            // fall through to the defaults of 0x10, which mean that the service is absent.
            return {3, 0};
        case Adapter::Ega64:
            return {0, 0};
        case Adapter::Cga:
        case Adapter::Mono:
            break;
    }
    return {};
}

bool displayCombinationSupported(const Machine& m) {
    return m.adapter == Adapter::Vga;
}

}  // namespace pc
