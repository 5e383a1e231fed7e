/*
 * Draws the live trace's screen on two graphics pages; tracePage says which one is being drawn
 * while the other is on view. setUpTraceScreen gives both pages the same frame, clearPlotArea
 * empties the plot for a new picture and flipTracePages puts the finished page on view. Boxes and
 * lines are placed in screen pixels but the trace in logical coordinates, so code that draws in
 * pixels resets the mapping first and ends with mapPlotArea. Text goes by row and column to the
 * page selected for writing.
 */
#include "live_trace_screen.h"

#include "platform/graphics_screen.h"
#include "platform/rounding.h"
#include "window/numeric_mask.h"

namespace orvex {
namespace {

// One pixel outside the plot area on each side (plot 97..638 by 13..203), so filling the plot
// leaves the box lines standing.
constexpr int kFrameLeft = 96, kFrameTop = 12, kFrameRight = 639, kFrameBottom = 204;
constexpr int kValueTickLeft = 88;
constexpr int kTimeTickBottom = 210;
constexpr int kLegendRow = 43;

constexpr uint8_t kBoxTopLeft = 201, kBoxHorizontal = 205, kBoxTopRight = 187, kBoxVertical = 186,
                  kBoxBottomLeft = 200, kBoxBottomRight = 188;

// top and column are the upper left corner cell. The text goes one row down and one column in, and
// needs 14 characters to fill the inside.
struct KeyBox {
    int top;
    int column;
    const char* text;
};
constexpr KeyBox kKeyBoxes[] = {
    {32, 17, " <F1> GAIN X2 "},
    {36, 17, " <F3> OFFSET  "},
    {32, 49, " <F2> GAIN /2 "},
    {36, 49, " <F4> EXIT    "},
};

// A number as the legend writes it: a sign position (blank when not negative), the digits,
// one trailing blank.
std::string legendNumber(int value) {
    // Widened before negation, because the most negative int has no positive counterpart in its
    // own type.
    std::string digits = std::to_string(value < 0 ? -static_cast<long>(value) : value);
    return (value < 0 ? "-" : " ") + digits + " ";
}

// Undoes mapPlotArea; without it pixel positions would be taken as logical coordinates and clipped
// to the plot.
void physicalCoordinates(pc::Machine& m) {
    pc::resetLogicalWindow(m);
    pc::resetViewport(m);
}

// The plot area clips the trace and carries its logical coordinates.
void mapPlotArea(pc::Machine& m, const TraceScreen& s) {
    pc::setViewport(m, kPlotLeft, kPlotTop, kPlotRight, kPlotBottom);
    // x runs from 1 to windowSpan, so the span must stay above 1 for the window to have a width.
    pc::setLogicalWindow(m, 1, s.yBottom, s.windowSpan, s.yTop);
}

void drawKeyBox(pc::Machine& m, const DisplayState& d, const KeyBox& box) {
    const int fg = colour(d, 15), bg = colour(d, 0);
    const int width = 14;
    pc::drawTextCell(m, box.top, box.column, kBoxTopLeft, fg, bg);
    pc::drawTextCell(m, box.top + 1, box.column, kBoxVertical, fg, bg);
    pc::drawTextCell(m, box.top + 2, box.column, kBoxBottomLeft, fg, bg);
    for (int k = 1; k <= width; ++k) {
        pc::drawTextCell(m, box.top, box.column + k, kBoxHorizontal, fg, bg);
        pc::drawTextCell(m, box.top + 2, box.column + k, kBoxHorizontal, fg, bg);
    }
    writeTraceText(m, d, box.top + 1, box.column + 1, box.text);
    pc::drawTextCell(m, box.top, box.column + width + 1, kBoxTopRight, fg, bg);
    pc::drawTextCell(m, box.top + 1, box.column + width + 1, kBoxVertical, fg, bg);
    pc::drawTextCell(m, box.top + 2, box.column + width + 1, kBoxBottomRight, fg, bg);
}

// Rows 2, 14 and 26 stand beside the ticks at y 12, 108 and 204. The centre value is stored
// separately and not computed from the other two.
void writeValueLabels(pc::Machine& m, const TraceScreen& s) {
    writeTraceText(m, *s.display, 2, 1, valueLabel(s.yTop));
    writeTraceText(m, *s.display, 14, 1, valueLabel(s.centre));
    writeTraceText(m, *s.display, 26, 1, valueLabel(s.yBottom));
}

}  // namespace

std::string valueLabel(int value) {
    // Eleven positions hold even -2147483648, and the fixed width lets a new label cover the old
    // one.
    return formatMask("###########", value);
}

std::string kiloField(long kilo) {
    return formatMask("####K  ", static_cast<double>(kilo));
}

std::string windowLegend(int windowSeconds, int updateSeconds) {
    // legendNumber supplies the blanks around the numbers: 10 and 2 give "IS 10 SECONDS, UPDATING
    // EVERY 2 SECOND(S)."
    return "DISPLAY WINDOW IS" + legendNumber(windowSeconds) + "SECONDS, UPDATING EVERY" +
           legendNumber(updateSeconds) + "SECOND(S).";
}

std::string channelLabel(int channel) {
    return "CHANNEL " + std::to_string(channel);
}

std::vector<int> timeTickPixels(int windowSeconds) {
    std::vector<int> ticks = {kFrameLeft};
    if (windowSeconds > 1) {
        // 543 is the frame width, 639 - 96. The spacing is rounded once and then multiplied, so
        // the last interval takes up the remainder: 10 seconds give a spacing of 54, ticks at 150
        // to 582, then 639.
        const int spacing = static_cast<int>(pc::roundHalfEven(543.0 / windowSeconds));
        for (int i = 1; i <= windowSeconds - 1; ++i) ticks.push_back(kFrameLeft + i * spacing);
    }
    ticks.push_back(kFrameRight);
    return ticks;
}

void writeTraceText(pc::Machine& m, const DisplayState& d, int row, int column,
                    const std::string& text) {
    const int fg = colour(d, 15), bg = colour(d, 0);
    // Columns count from 1; text beyond the last column is cut off, not wrapped.
    for (size_t k = 0; k < text.size() && column + static_cast<int>(k) <= pc::kTextColumns; ++k)
        pc::drawTextCell(m, row, column + static_cast<int>(k), static_cast<uint8_t>(text[k]), fg,
                         bg);
}

void drawTraceFrame(pc::Machine& m, const TraceScreen& s) {
    const DisplayState& d = *s.display;
    // Needed on each call, since an earlier frame leaves the plot mapping in place.
    physicalCoordinates(m);
    pc::clearGraphicsPage(m);
    pc::drawBox(m, kFrameLeft, kFrameTop, kFrameRight, kFrameBottom, colour(d, 14));
    pc::fillBox(m, kPlotLeft, kPlotTop, kPlotRight, kPlotBottom, colour(d, 1));

    const int middle = (kFrameBottom - kFrameTop) / 2 + kFrameTop;
    for (int y : {kFrameTop, middle, kFrameBottom})
        pc::drawLine(m, kValueTickLeft, y, kFrameLeft, y, colour(d, 15));
    writeValueLabels(m, s);

    for (int x : timeTickPixels(s.windowSeconds))
        pc::drawLine(m, x, kTimeTickBottom, x, kFrameBottom, colour(d, 15));
    writeTraceText(m, d, 28, 18, windowLegend(s.windowSeconds, s.updateSeconds));

    for (const KeyBox& box : kKeyBoxes) drawKeyBox(m, d, box);

    writeTraceText(m, d, kLegendRow, 10, channelLabel(s.channel));
    writeTraceText(m, d, kLegendRow, 28, s.bitFormat == 12 ? "12 BIT FORMAT." : "16 BIT FORMAT.");
    // "OFF" lands at column 68, where writeLegendField later puts the File text. Redrawing the
    // frame therefore sets that field back to OFF.
    writeTraceText(m, d, kLegendRow, 50, "FILE WRITE [F5] - OFF");
    mapPlotArea(m, s);
}

void setUpTraceScreen(pc::Machine& m, TraceScreen& s) {
    pc::setGraphicsMode(m, pc::GraphicsMode::Ega640x350);
    pc::setGraphicsTextRows(m, kTraceTextRows);
    // The arguments are the page to draw and the page to show. Each frame is drawn on the page in
    // view, then drawing moves to page 1 with page 0 showing.
    pc::setGraphicsPages(m, 1, 1);
    drawTraceFrame(m, s);
    pc::setGraphicsPages(m, 0, 0);
    drawTraceFrame(m, s);
    pc::setGraphicsPages(m, 1, 0);
    // Must match the page just selected for drawing, because selectTracePage and flipTracePages
    // work out both pages from it.
    s.tracePage = 1;
    mapPlotArea(m, s);
}

void relabelTrace(pc::Machine& m, TraceScreen& s, int yTop, int centre, int yBottom) {
    s.yTop = yTop;
    s.centre = centre;
    s.yBottom = yBottom;
    // Both pages get the labels, otherwise the next flip would bring back the old range.
    for (bool onView : {false, true}) {
        selectTracePage(m, s, onView);
        writeValueLabels(m, s);
    }
    selectTracePage(m, s, false);
    mapPlotArea(m, s);
}

void selectTracePage(pc::Machine& m, const TraceScreen& s, bool onView) {
    // With tracePage 1, true selects page 0 and false page 1; page 0 stays in view in both cases.
    const int page = onView ? 1 - s.tracePage : s.tracePage;
    pc::setGraphicsPages(m, page, 1 - s.tracePage);
}

void flipTracePages(pc::Machine& m, TraceScreen& s) {
    const int shown = s.tracePage;
    // The new drawing page still holds the picture that was on view until clearPlotArea is called.
    s.tracePage = 1 - shown;
    pc::setGraphicsPages(m, s.tracePage, shown);
}

void clearPlotArea(pc::Machine& m, const TraceScreen& s) {
    physicalCoordinates(m);
    pc::fillBox(m, kPlotLeft, kPlotTop, kPlotRight, kPlotBottom, colour(*s.display, 1));
    mapPlotArea(m, s);
}

// Text is not padded, so a shorter one leaves the tail of a longer one standing. One page is
// written per call.
void writeLegendField(pc::Machine& m, const TraceScreen& s, LegendField field,
                      const std::string& text) {
    switch (field) {
        case LegendField::Channel:
            writeTraceText(m, *s.display, kLegendRow, 10, text);
            break;
        case LegendField::File:
            writeTraceText(m, *s.display, kLegendRow, 68, text);
            break;
        case LegendField::Prompt:
            writeTraceText(m, *s.display, kPromptRow, kPromptColumn, text);
            break;
    }
}

}  // namespace orvex
