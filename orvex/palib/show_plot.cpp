// showPlot: the plot's entry, the trace and the replot that ends every change of view.
#include "palib/show_plot.h"

#include <algorithm>

#include "palib/plot_state.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"
#include "platform/rounding.h"

namespace orvex {

namespace palib {

const PlotLayout& egaLayout() {
    static const PlotLayout layout{};
    return layout;
}

const PlotLayout& cgaLayout() {
    static const PlotLayout layout = [] {
        PlotLayout l;
        l.cga = true;
        l.textRows = 25;
        l.frameTop = 12;
        l.frameBottom = 140;
        l.dataTop = 13;
        l.dataBottom = 139;
        l.yDivisions = 4;
        l.yLabelTopRow = 2;
        l.xLabelRow = 19;
        l.xCaptionRow = 20;
        l.readoutRow = 22;
        l.zoomsRow = 25;
        l.replotRow = 10;
        return l;
    }();
    return layout;
}

namespace {

uint16_t styleMask(int lineStyle) {
    switch (lineStyle) {
        case 1:
            return 0xAFFF;
        case 2:
            return 0x4FFF;
        case 3:
            return 0x2FFF;
        case 4:
            return 0xF00F;
        default:
            return 0xFFFF;
    }
}

}  // namespace

void drawTrace(PlotState& s) {
    const PlotLayout& l = s.layout;
    const uint16_t mask = styleMask(s.lineStyle);
    // Points of a view by index are not clamped to the data area; the trace never leaves it.
    pc::setViewport(s.m, l.dataLeft, l.dataTop, l.dataRight, l.dataBottom);
    const int first = s.firstVisible;
    pc::setPixel(s.m, s.pixelX[first], s.pixelY[first], 15);
    int penX = s.pixelX[first], penY = s.pixelY[first];
    for (int i = first + 1; i <= s.lastVisible; ++i) {
        const int x = s.pixelX[i], y = s.pixelY[i];
        if (x == penX && y == penY) {
            // A segment of one pixel draws it with the mask's first bit: the many points
            // of a long series that share a pixel cost no line set-up.
            if (mask & 0x8000u) pc::setPixel(s.m, x, y, s.traceColour);
            continue;
        }
        pc::lineTo(s.m, x, y, s.traceColour, mask);
        penX = x;
        penY = y;
    }
    pc::resetViewport(s.m);
}

void replot(PlotState& s, bool rescale) {
    if (rescale) rescaleVisible(s);
    hidePointer(s);
    s.referenceMarkerDrawn = false;  // the frame fill removes it
    drawPlotFrame(s);
    drawTrace(s);
    // The cursor always sits on a visible point.
    s.cursorIndex = std::clamp<int>(s.cursorIndex, s.firstVisible, s.lastVisible);
    if (s.referenceIndex != 0 && s.referenceIndex >= s.firstVisible &&
        s.referenceIndex <= s.lastVisible) {
        drawCursorMarker(s, s.referenceIndex, s.referenceColour, s.referenceSave);
        s.referenceMarkerDrawn = true;
    }
    drawCursorMarker(s, s.cursorIndex, s.cursorColour, s.cursorSave);
}

}  // namespace palib

void showPlot(pc::Machine& m, const PlotSeries& series, const PlotRequest& request, PlotResult& r) {
    using namespace palib;
    r = PlotResult{.shown = false,
                   .monochrome = request.monochrome,
                   .xMin = request.xMin,
                   .xMax = request.xMax,
                   .yMin = request.yMin,
                   .yMax = request.yMax,
                   .title = request.title,
                   .xLabel = request.xLabel,
                   .yLabel = request.yLabel,
                   .backgroundColour = request.backgroundColour,
                   .frameColour = request.frameColour,
                   .traceColour = request.traceColour};
    const PlotLayout* layout = nullptr;
    if (request.displayType == DisplayType::Cga) {
        layout = &cgaLayout();
        r.monochrome = true;
    } else if (isEgaClass(request.displayType)) {
        layout = &egaLayout();
    }
    if (r.monochrome) {
        r.backgroundColour = 0;
        r.frameColour = 15;
        r.traceColour = 15;
    }
    if (layout == nullptr) return;  // HRC, MCGA and unknown adapters have no plot
    r.shown = true;
    const bool mono = r.monochrome;

    // Never read past the points the series holds.
    const int points =
        std::clamp<int>(request.count, 0, static_cast<int>(std::max<size_t>(series.size(), 1) - 1));

    PlotState s{.m = m,
                .series = series,
                .count = points,
                .layout = *layout,
                .monochrome = mono,
                .xMin = r.xMin,
                .xMax = r.xMax,
                .yMin = r.yMin,
                .yMax = r.yMax,
                .firstVisible = r.firstVisible,
                .lastVisible = r.lastVisible,
                .title = r.title};
    s.backgroundColour = r.backgroundColour;
    s.frameColour = r.frameColour;
    s.traceColour = r.traceColour;
    s.lineStyle = request.lineStyle;
    s.cursorColour = mono ? 15 : 12;
    s.referenceColour = mono ? 15 : 10;
    s.zoomLineColour = mono ? 15 : 14;
    s.pixelX.assign(static_cast<size_t>(points) + 1, 0);
    s.pixelY.assign(static_cast<size_t>(points) + 1, 0);
    s.bigStep = static_cast<int>(pc::roundHalfEven(points / 10.0));

    const pc::VideoMode mode = layout->cga ? pc::VideoMode::Cga640x200 : pc::VideoMode::Ega640x350;
    // An overlay needs the plot's own screen below it; without one the plot is drawn whole.
    const bool drawOver =
        request.overlay && m.mode == mode && m.graphics.textRows == layout->textRows;

    if (points >= 1) {
        scaleAllPoints(s);
    } else {
        widenEmptyWindow(s);
        r.firstVisible = 0;
        r.lastVisible = 0;
    }
    s.homeView = viewOf(s);

    if (!drawOver) {
        pc::setGraphicsMode(
            m, layout->cga ? pc::GraphicsMode::Cga640x200 : pc::GraphicsMode::Ega640x350);
        if (!layout->cga) pc::setGraphicsTextRows(m, 43);
        pc::resetViewport(m);
        pc::clearGraphicsPage(m);
        drawPlotFrame(s);
        drawPlotCaptions(s, r.title, r.xLabel, r.yLabel);
    }
    if (points < 1) return;  // nothing to trace or explore
    drawTrace(s);
    if (request.noInteraction) return;
    runInteraction(s);
    hidePointer(s);
}

}  // namespace orvex
