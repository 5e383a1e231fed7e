// The plot in the real program, driven headless from the simulator's time series, in the
// EGA/VGA and the CGA layout: read-outs and steps, a zoom, statistics, the markers' saved
// pixels and the mouse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex_run.h"

namespace orvex {
namespace {

using testing_support::OrvexRun;
using testing_support::runOrvex;
using testing_support::Shot;
using testing_support::TextDump;

struct Layout {
    const char* name;
    std::vector<std::string> arguments;
    int readoutRow;  // first read-out row; the ZOOMS line is 3 rows further down
    int xLabelRow;
    int frameTop, frameBottom;  // pixel rows of the frame box
};

const Layout kLayouts[] = {
    {"VGA", {}, 40, 36, 20, 276},
    {"CGA", {"/CGA"}, 22, 19, 12, 140},
};

// Main menu F3 with a 10 Hz sine of amplitude 1 and no noise, then F1: the time series of
// 2048 samples at 200 per second, X = 0 to 10.235 s.
std::vector<std::string> timeSeries(std::vector<std::string> then) {
    std::vector<std::string> s = {"key F3",    "type 10", "key Enter", "type 1",
                                  "key Enter", "type 0",  "key Enter", "key F1"};
    s.insert(s.end(), then.begin(), then.end());
    s.insert(s.end(), {"key Esc", "key F5"});
    return s;
}

// The index in "X(####)" on the read-out row.
int shownIndex(const TextDump& t, int row) {
    return std::stoi(t.cells(row, 20, 4));
}

TEST(PlotRuns, StepsHeldKeysZoomAndStatistics) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const int r = l.readoutRow;
        OrvexRun run =
            runOrvex(timeSeries({"text start", "key Right", "wait 0.2", "text one",
                                 // three keys in a row: the second and third come
                                 // while the plot is busy and move ten each
                                 "key Right", "key Right", "key Right", "wait 0.2", "text held",
                                 "key Ctrl+PgUp", "wait 0.2", "text zoom", "key F3", "text stats"}),
                     l.arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        const TextDump start = run.text("start");
        EXPECT_EQ(start.cells(r, 15, 63),
                  "   X(   1) =  0.000000000E+00       Y(   1) =  0.000000000E+00 ");
        EXPECT_EQ(start.cells(r + 1, 15, 63),
                  "XREL(   1) =  0.000000000E+00    YREL(   1) =  0.000000000E+00 ");
        EXPECT_EQ(start.cells(r + 3, 1, 78),
                  "  ZOOMS: <XUP> <XBACK> <XREL>  <YUP> <YBACK> <YREL>             <HOME>   "
                  "<ESC>");
        EXPECT_EQ(start.cells(l.xLabelRow, 71, 10), "  10.23500");

        const TextDump one = run.text("one");
        EXPECT_EQ(one.cells(r, 15, 27), "   X(   2) =    0.005000000");
        EXPECT_EQ(shownIndex(run.text("held"), r), 23);

        // Zoomed by index to points 513..1536; the cursor is brought to the first of them.
        const TextDump zoom = run.text("zoom");
        EXPECT_EQ(shownIndex(zoom, r), 513);
        EXPECT_EQ(zoom.cells(l.xLabelRow, 8, 10), "   2.56000");
        EXPECT_EQ(zoom.cells(l.xLabelRow, 71, 10), "   7.67500");

        const TextDump stats = run.text("stats");
        EXPECT_EQ(stats.cells(r, 15, 10), " Y(MAX) = ");
        EXPECT_EQ(stats.cells(r + 1, 15, 10), " MEAN   = ");
        EXPECT_EQ(stats.cells(r + 1, 75, 3), "   ");
    }
}

TEST(PlotRuns, MovesLeaveThePlotPixelIdentical) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        std::vector<std::string> moves = {"shot before"};
        for (const char* key : {"Right", "Right", "Right", "Right", "Right", "Ctrl+Right",
                                "Ctrl+Left", "Left", "Left", "Left", "Left", "Left"}) {
            moves.push_back(std::string("key ") + key);
            moves.push_back("wait 0.1");
        }
        moves.push_back("shot after");
        OrvexRun run = runOrvex(timeSeries(moves), l.arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Shot before = run.shot("before");
        const Shot after = run.shot("after");
        ASSERT_EQ(before.pixels.size(), after.pixels.size());
        EXPECT_TRUE(before.pixels == after.pixels);
    }
}

TEST(PlotRuns, TheMouseZonesAndLabels) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const int r = l.readoutRow;
        const int zoomsY = (r + 3 - 1) * 8 + 3;
        const int middle = (l.frameTop + l.frameBottom) / 2;
        OrvexRun run =
            runOrvex(timeSeries({"mouse 83 " + std::to_string(zoomsY), "click left", "wait 0.2",
                                 "text xup",  // <XUP>: points 513..1536
                                 "mouse 115 " + std::to_string(zoomsY), "click left", "wait 0.2",
                                 "text between",  // between <XUP> and <XBACK>: nothing
                                 "mouse 90 " + std::to_string(middle), "click left", "wait 0.2",
                                 "text pan",  // left of the frame: pan left by half a view
                                 "mouse 364 " + std::to_string(middle), "click right", "wait 0.2",
                                 "text reference"}),
                     l.arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        const TextDump xup = run.text("xup");
        EXPECT_EQ(shownIndex(xup, r), 513);
        EXPECT_EQ(xup.cells(l.xLabelRow, 8, 10), "   2.56000");
        EXPECT_EQ(run.text("between").cells(l.xLabelRow, 8, 10), "   2.56000");
        const TextDump pan = run.text("pan");
        EXPECT_EQ(pan.cells(l.xLabelRow, 8, 10), " 0.000E+00");  // points 1..1024
        EXPECT_EQ(pan.cells(l.xLabelRow, 71, 10), "   5.11500");
        EXPECT_EQ(shownIndex(pan, r), 1);
        // A right click in the middle of the frame: the reference at the nearest point (512);
        // the cursor stays, and XREL is its distance from the reference.
        const TextDump reference = run.text("reference");
        EXPECT_EQ(shownIndex(reference, r), 1);
        EXPECT_EQ(reference.cells(r + 1, 15, 27), "XREL(   1) =   -2.555000000");
    }
}

}  // namespace
}  // namespace orvex
