// The plot's costs on the emulated EGA page: a replot after a zoom, a cursor move, and the
// whole first drawing, for a spectrum-sized series of 8192 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "palib/plot_state.h"
#include "palib/show_plot.h"
#include "platform/graphics_screen.h"
#include "platform/machine.h"

namespace {

using namespace orvex;
using namespace orvex::palib;

constexpr int kPoints = 8192;

PlotSeries spectrumLike() {
    PlotSeries s(kPoints + 1);
    for (int i = 1; i <= kPoints; ++i) {
        s[i] = {i * 0.0244, -120 + 40 * std::sin(i / 90.0) + 10 * std::cos(i / 3.0)};
    }
    return s;
}

// A plot set up as showPlot leaves it before its input loop, over the whole series.
struct Bench {
    pc::Machine m;
    PlotSeries series = spectrumLike();
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int16_t first = 0, last = 0;
    std::string title = "POWER SPECTRUM";
    PlotState s{.m = m,
                .series = series,
                .count = kPoints,
                .layout = egaLayout(),
                .xMin = xMin,
                .xMax = xMax,
                .yMin = yMin,
                .yMax = yMax,
                .firstVisible = first,
                .lastVisible = last,
                .title = title};

    Bench() {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        findSeriesRange(series, kPoints, xMin, xMax, yMin, yMax);
        s.backgroundColour = 1;
        s.traceColour = 14;
        s.pixelX.assign(kPoints + 1, 0);
        s.pixelY.assign(kPoints + 1, 0);
        s.bigStep = kPoints / 10;
        pc::setGraphicsMode(m, pc::GraphicsMode::Ega640x350);
        pc::setGraphicsTextRows(m, 43);
        scaleAllPoints(s);
        drawPlotFrame(s);
        drawTrace(s);
        s.cursorIndex = 4000;
        drawCursorMarker(s, s.cursorIndex, s.cursorColour, s.cursorSave);
    }
    const std::vector<uint8_t>& page() const { return m.graphics.pages[0]; }
};

// An X zoom by index to the middle half of the points and back, each ending in a replot.
void BM_ReplotAfterZoom(benchmark::State& state) {
    Bench b;
    bool zoomedIn = false;
    for (auto _ : state) {
        if (!zoomedIn) {
            b.first = 2049;
            b.last = 6144;
        } else {
            b.first = 1;
            b.last = kPoints;
        }
        zoomedIn = !zoomedIn;
        b.xMin = b.series[b.first].x;
        b.xMax = b.series[b.last].x;
        replot(b.s);
        benchmark::DoNotOptimize(b.page().data());
    }
}
BENCHMARK(BM_ReplotAfterZoom)->Unit(benchmark::kMicrosecond);

// One cursor move to the next point and back: erase the marker, draw it at the new point.
// Counts the pixels one move changes and how many of them lie outside the two markers.
void BM_CursorMove(benchmark::State& state) {
    Bench b;
    // A step wide enough that the two markers are apart: 40 points is about 2.6 pixels here,
    // so take 400 (about 26 pixels).
    const int from = 4000, to = 4400;
    const std::vector<uint8_t> before = b.page();
    eraseCursorMarker(b.s, from, b.s.cursorSave);
    drawCursorMarker(b.s, to, b.s.cursorColour, b.s.cursorSave);
    std::set<std::pair<int, int>> footprint;
    for (int index : {from, to}) {
        for (int e = 1; e <= kMarkerPixels; ++e) {
            int x = 0, y = 0;
            markerEntry(e, b.s.pixelX[index], b.s.pixelY[index], x, y);
            footprint.insert({x, y});
        }
    }
    int changed = 0, outside = 0;
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 640; ++x) {
            const size_t at = static_cast<size_t>(y) * 640 + x;
            if (b.page()[at] == before[at]) continue;
            ++changed;
            if (footprint.count({x, y}) == 0) ++outside;
        }
    }
    int at = to;
    for (auto _ : state) {
        const int next = at == to ? from : to;
        eraseCursorMarker(b.s, at, b.s.cursorSave);
        drawCursorMarker(b.s, next, b.s.cursorColour, b.s.cursorSave);
        at = next;
        benchmark::DoNotOptimize(b.page().data());
    }
    state.counters["pixels_changed"] = changed;
    state.counters["changed_outside_markers"] = outside;
}
BENCHMARK(BM_CursorMove)->Unit(benchmark::kNanosecond);

// The whole first drawing through showPlot: mode, frame, grid, labels, captions, trace.
void BM_FirstDrawing(benchmark::State& state) {
    pc::Machine m;
    pc::initMachine(m, pc::Adapter::Vga, "", "");
    const PlotSeries series = spectrumLike();
    for (auto _ : state) {
        PlotRequest request{.count = kPoints,
                            .displayType = DisplayType::Vga,
                            .noInteraction = true,
                            .title = "POWER SPECTRUM",
                            .xLabel = "FREQUENCY IN HZ",
                            .yLabel = "POWER IN dB"};
        findSeriesRange(series, request.count, request.xMin, request.xMax, request.yMin,
                        request.yMax);
        PlotResult result;
        showPlot(m, series, request, result);
        benchmark::DoNotOptimize(m.graphics.pages[0].data());
        benchmark::DoNotOptimize(m.graphics.pages[0].data());
    }
}
BENCHMARK(BM_FirstDrawing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
