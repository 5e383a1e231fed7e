// The plot's input loop: cursor moves and the tenfold step, pans, zooms, the reference and
// XREL/YREL, Home, statistics, retitling, the markers' saved pixels and the mouse.
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "plot_fixture.h"

namespace orvex::test {
namespace {

using palib::cursorLine;
using palib::extremesLine;
using palib::markerEntry;
using palib::meanLine;
using palib::referenceLine;
using palib::visibleStatistics;
using palib::zoomsLine;

// 1000 points on a rising line: X = i / 100, Y = i.
PlotCall risingLine(int n = 1000) {
    // Y equals the index, so the Y limits in the tests can be read as point numbers. With 1000
    // points the full window is X 0.01..10 and Y 1..1000.
    return seriesCall(n, 0.01, [](int i) { return static_cast<double>(i); });
}

// A test queues its keys and checks first and then calls run(), so nothing happens until the plot
// asks for input. The steps leave the backend's queue in the order written, and a check therefore
// sees the plot just after the keys queued before it. Lambdas may capture locals by reference only
// if those locals are still alive during run().
struct PlotCursor : PlotFixture {
    PlotCall c = risingLine();

    // The index the X/Y read-out shows.
    int shownIndex(int readoutRow = 40) const { return std::stoi(cells(readoutRow, 20, 4)); }
    // Runs `f` when the plot next waits for input.
    void check(std::function<void()> f) {
        // A look takes the place of input and the backend goes straight on to the following step
        // within the same wait, so a check needs a step after it. takeResult() comes first because
        // the plot updates its result while it runs, and `c` only gets those values when they are
        // copied.
        backend.look([this, f](pc::Machine&) {
            takeResult();
            f();
        });
    }
    void run() {
        // Ends the input loop; without a last step the backend would throw as soon as the queue
        // was empty.
        backend.key("Esc");
        plot(c);
    }
};

TEST_F(PlotCursor, StartShowsTheCursorOnTheFirstVisiblePointWithItsReadouts) {
    c.xMin = c.series[300].x;  // points 1..299 left of the window
    check([&] {
        EXPECT_EQ(c.firstVisible, 300);
        EXPECT_EQ(cells(40, 15, 63), cursorLine(c.series, 300));
        // Without a reference the XREL/YREL line repeats X and Y.
        EXPECT_EQ(cells(41, 15, 63), referenceLine(c.series, 300, 0, 0));
        // The labels take 78 of the 80 columns, so two blanks complete the row.
        EXPECT_EQ(row(43), zoomsLine() + "  ");
        EXPECT_EQ(cellColour(40, 18), 12);  // cursor colour
        EXPECT_EQ(cellColour(41, 15), 10);  // reference colour
        EXPECT_EQ(cellColour(43, 3), 14);   // ZOOMS line colour
        EXPECT_TRUE(pc::mousePointerShown(m));
    });
    run();
    EXPECT_FALSE(pc::mousePointerShown(m));
}

TEST_F(PlotCursor, ArrowsMoveOnePointAndHeldKeysMoveTenWithoutReadouts) {
    std::vector<std::string> readoutsAtSteps;
    // Notes the index on the screen at the moment each held key arrives. The second held key must
    // still find 2 there, although the cursor itself has reached 13 by then.
    backend.beforeStep = [&](pc::Machine&, bool whileBusy) {
        if (whileBusy) readoutsAtSteps.push_back(cells(40, 20, 4));
    };
    backend.keys({"Right", "Right", "Left"});
    check([&] { EXPECT_EQ(shownIndex(), 2); });
    // The first press moves one point; while keys keep arriving they move ten each.
    backend.key("Right");
    backend.heldKey("Right");
    backend.heldKey("Right");
    // One for the press and ten for each held key: 2 + 1 + 10 + 10 = 23. Leftwards the same rule
    // gives 24 - 1 - 10 = 13 below.
    check([&] { EXPECT_EQ(shownIndex(), 23); });
    backend.key("Right");  // after the keys stopped: one point again
    check([&] { EXPECT_EQ(shownIndex(), 24); });
    backend.key("Left");
    backend.heldKey("Left");
    check([&] { EXPECT_EQ(shownIndex(), 13); });
    run();
    // The read-outs were not reprinted while the held keys were taken.
    EXPECT_EQ(readoutsAtSteps, (std::vector<std::string>{"   2", "   2", "  24"}));
}

// Pointer moves arrive while the plot is busy, just as held keys do, but must not end the run of
// repeats or count as a step: 1 + 1 + 10 + 10 = 22.
TEST_F(PlotCursor, APointerMovingDuringAHeldKeyKeepsTheTenfoldStep) {
    backend.key("Right");
    backend.moveWhileBusy(300, 100);
    backend.heldKey("Right");
    backend.moveWhileBusy(310, 100);
    backend.moveWhileBusy(320, 100);
    backend.heldKey("Right");
    check([&] { EXPECT_EQ(shownIndex(), 22); });
    run();
}

TEST_F(PlotCursor, CtrlArrowsJumpATenthOfTheSeriesAndStopAtTheVisibleEnds) {
    backend.key("Ctrl+Right");
    check([&] { EXPECT_EQ(shownIndex(), 101); });
    // A tenth of 1000 points is 100, so the cursor goes from 101 to 901 in eight jumps, and the
    // ninth is cut short at 1000 instead of being refused. A jump beeps when the cursor cannot
    // move at all, as the table of refused commands expects.
    for (int i = 0; i < 9; ++i) backend.key("Ctrl+Right");
    check([&] { EXPECT_EQ(shownIndex(), 1000); });  // 901 is within 100 of the end
    backend.key("Ctrl+Left");
    check([&] { EXPECT_EQ(shownIndex(), 900); });
    run();
    EXPECT_EQ(backend.beeps, 0);
}

TEST_F(PlotCursor, RightOnTheLastVisiblePointPansHalfAView) {
    c.xMax = c.series[100].x;
    backend.key("Ctrl+Right");  // to point 100, the last visible
    check([&] {
        EXPECT_EQ(c.lastVisible, 100);
        EXPECT_EQ(shownIndex(), 100);
    });
    // The view of 100 points moves by 50, from 1..100 to 51..150, while the cursor advances by a
    // single point. Going back to 100 needs no pan, since that point lies inside the new view.
    backend.key("Right");
    check([&] {
        EXPECT_EQ(shownIndex(), 101);
        EXPECT_EQ(c.firstVisible, 51);
        EXPECT_EQ(c.lastVisible, 150);  // the number of visible points stays
        EXPECT_EQ(c.xMin, c.series[51].x);
        EXPECT_EQ(c.xMax, c.series[150].x);
        EXPECT_EQ(cells(36, 8, 10), "   0.51000");
    });
    backend.key("Left");
    check([&] { EXPECT_EQ(shownIndex(), 100); });
    run();
}

TEST_F(PlotCursor, MovesAndZoomsThatCannotBeDoneBeepAndChangeNothing) {
    // `before` brings the plot to the state in which `key` has to be refused, and must not beep
    // itself. `make` builds a new call for each row, so no limits carry over from the row before.
    struct Case {
        const char* name;
        std::function<PlotCall()> make;
        std::vector<const char*> before;
        const char* key;
    };
    // Ten Ctrl+Right presses are what it takes to walk from point 1 to point 1000. In the last row
    // the reference is on point 1 and the cursor on point 2, both with Y = 0, so the span between
    // them has no height to zoom to.
    const std::vector<Case> cases = {
        {"Left on the first point", [] { return risingLine(); }, {}, "Left"},
        {"Right on the last point",
         [] { return risingLine(); },
         {"Ctrl+Right", "Ctrl+Right", "Ctrl+Right", "Ctrl+Right", "Ctrl+Right", "Ctrl+Right",
          "Ctrl+Right", "Ctrl+Right", "Ctrl+Right", "Ctrl+Right"},
         "Right"},
        {"Ctrl+Left on firstVisible", [] { return risingLine(); }, {}, "Ctrl+Left"},
        {"Ctrl+Right on lastVisible",
         [] { return risingLine(3); },
         {"Right", "Right"},
         "Ctrl+Right"},
        {"6 with the last point visible", [] { return risingLine(); }, {}, "6"},
        {"4 with the first point visible", [] { return risingLine(); }, {}, "4"},
        {"XUP on three points", [] { return risingLine(3); }, {}, "Ctrl+PgUp"},
        {"XREL without a reference", [] { return risingLine(); }, {"Right"}, "F1"},
        {"YREL without a reference", [] { return risingLine(); }, {"Right"}, "F2"},
        {"XREL on the reference itself", [] { return risingLine(); }, {"R"}, "F1"},
        {"YBACK past the range of doubles",
         [] {
             PlotCall c = risingLine();
             c.yMin = -1e305;
             c.yMax = 1e305;
             return c;
         },
         {},
         "PgDn"},
        {"XBACK by value past the range of doubles",
         [] {
             PlotCall c = risingLine();
             c.xMin = -1e305;
             c.xMax = 1e305;
             return c;
         },
         {},
         "Ctrl+PgDn"},
        {"YREL with equal Y",
         [] { return seriesCall(10, 1, [](int i) { return i == 4 ? 1.0 : 0.0; }); },
         {"R", "Right"},
         "F2"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // The rows share one fixture. init() does not touch the backend's queue or its beep count,
        // so both are reset here; otherwise the beep of one row would be counted in the next.
        SetUp();
        backend.steps.clear();
        backend.beeps = 0;
        c = t.make();
        for (const char* k : t.before) backend.key(k);
        // The first check fills these and the second compares against them. They live in the loop
        // body, and run() is called there too, so the references held by the checks stay valid.
        std::string readouts;
        double window[4] = {};
        int range[2] = {};
        std::vector<uint8_t> before;
        check([&] {
            readouts = cells(40, 1, 80) + cells(41, 1, 80);
            window[0] = c.xMin, window[1] = c.xMax, window[2] = c.yMin, window[3] = c.yMax;
            range[0] = c.firstVisible, range[1] = c.lastVisible;
            before = page();
            EXPECT_EQ(backend.beeps, 0);
        });
        backend.key(t.key);
        // Comparing the whole page as well as the limits means that a marker redrawn in another
        // place fails the row too.
        check([&] {
            EXPECT_EQ(backend.beeps, 1);
            EXPECT_EQ(cells(40, 1, 80) + cells(41, 1, 80), readouts);
            EXPECT_EQ(c.xMin, window[0]);
            EXPECT_EQ(c.xMax, window[1]);
            EXPECT_EQ(c.yMin, window[2]);
            EXPECT_EQ(c.yMax, window[3]);
            EXPECT_EQ(c.firstVisible, range[0]);
            EXPECT_EQ(c.lastVisible, range[1]);
            EXPECT_TRUE(page() == before);
        });
        run();
    }
}

TEST_F(PlotCursor, XZoomsByIndexAndByValue) {
    backend.key("Ctrl+PgUp");  // the visible points fill the data area: by index
    // A quarter of the 1000 visible points goes from each end, which leaves the middle 500:
    // 251..750.
    check([&] {
        EXPECT_EQ(c.firstVisible, 251);
        EXPECT_EQ(c.lastVisible, 750);
        EXPECT_EQ(c.xMin, c.series[251].x);
        EXPECT_EQ(c.xMax, c.series[750].x);
        EXPECT_EQ(shownIndex(), 251);  // the cursor is brought into the range
        EXPECT_EQ(cells(36, 8, 10), "   2.51000");
        EXPECT_EQ(cells(36, 71, 10), "   7.50000");
    });
    backend.key("Ctrl+PgDn");  // room on both sides: by index
    check([&] {
        EXPECT_EQ(c.firstVisible, 1);
        EXPECT_EQ(c.lastVisible, 1000);
        EXPECT_EQ(c.xMin, c.series[1].x);
        EXPECT_EQ(c.xMax, c.series[1000].x);
    });
    backend.key("Ctrl+PgDn");  // no room: the window doubles by value beyond the data
    // The span is 10 - 0.01 = 9.99 and half of it is added on each side, giving -4.985..14.995.
    // All points were visible already, so the indices stay as they are.
    check([&] {
        EXPECT_DOUBLE_EQ(c.xMin, 0.01 - 9.99 / 2);
        EXPECT_DOUBLE_EQ(c.xMax, 10 + 9.99 / 2);
        EXPECT_EQ(c.firstVisible, 1);
        EXPECT_EQ(c.lastVisible, 1000);
        EXPECT_EQ(cells(36, 8, 10), "  -4.98500");
    });
    backend.key("Ctrl+PgUp");  // the points do not span the data area: halves by value
    // Halving takes off what the doubling added, but the sums may round on the way, hence the
    // tolerance.
    check([&] {
        EXPECT_NEAR(c.xMin, 0.01, 1e-12);
        EXPECT_NEAR(c.xMax, 10, 1e-12);
    });
    run();
    EXPECT_EQ(backend.beeps, 0);
}

TEST_F(PlotCursor, APanSnapsAWindowWidenedByValueBackToThePoints) {
    // Points 1..500 span X 0.01..5, so widening by value puts the left limit at 0.01 - 2.495 =
    // -2.485, where there is no point. The pans must then bring both limits back onto the first
    // and last visible points.
    c.xMax = c.series[500].x;
    backend.key("Ctrl+PgDn");  // too close to point 1 to widen by index
    check([&] {
        EXPECT_LT(c.xMin, c.series[1].x);
        EXPECT_EQ(c.firstVisible, 1);
    });
    backend.key("6");
    check([&] {
        EXPECT_GT(c.firstVisible, 1);
        EXPECT_EQ(c.xMin, c.series[c.firstVisible].x);
        EXPECT_EQ(c.xMax, c.series[c.lastVisible].x);
        EXPECT_EQ(shownIndex(), c.lastVisible);
    });
    backend.key("4");
    check([&] {
        EXPECT_EQ(c.firstVisible, 1);
        EXPECT_EQ(c.xMin, c.series[1].x);
        EXPECT_EQ(shownIndex(), 1);
    });
    run();
}

TEST_F(PlotCursor, YPansAndZoomsMoveTheYWindow) {
    c = seriesCall(10, 1, [](int i) { return i; });
    c.yMin = 0;
    c.yMax = 8;
    // Each row starts from the limits the previous one left. A pan shifts by half the span, so Up
    // takes 0..8 to 4..12; a zoom keeps the middle, so PgDn turns -4..4 into -8..8.
    const struct {
        const char* key;
        double yMin, yMax;
    } steps[] = {{"Up", 4, 12},   {"Down", 0, 8},  {"Down", -4, 4},
                 {"PgDn", -8, 8}, {"PgUp", -4, 4}, {"PgUp", -2, 2}};
    for (const auto& s : steps) {
        backend.key(s.key);
        // `s` is copied because the check runs later, inside run(), when the loop variable is
        // gone.
        check([&, s] {
            EXPECT_EQ(c.yMin, s.yMin) << s.key;
            EXPECT_EQ(c.yMax, s.yMax) << s.key;
            EXPECT_EQ(cells(3, 3, 10), palib::tickLabel(s.yMax));
        });
    }
    run();
}

TEST_F(PlotCursor, XrelAndYrelZoomToTheSpanBetweenReferenceAndCursor) {
    backend.keys({"Ctrl+Right", "r", "Ctrl+Right", "Ctrl+Right"});  // reference 101, cursor 301
    check([&] {
        EXPECT_EQ(shownIndex(), 301);
        EXPECT_EQ(cells(41, 15, 63), referenceLine(c.series, 301, c.series[101].x, 101));
    });
    backend.key("F1");
    check([&] {
        EXPECT_EQ(c.firstVisible, 101);
        EXPECT_EQ(c.lastVisible, 301);
        EXPECT_EQ(c.xMin, c.series[101].x);
        EXPECT_EQ(c.xMax, c.series[301].x);
    });
    backend.key("F2");
    check([&] {
        EXPECT_EQ(c.yMin, 101);
        EXPECT_EQ(c.yMax, 301);
    });
    // The cursor left of the reference: the same span.
    backend.keys({"Home", "Ctrl+Left", "Ctrl+Left", "Ctrl+Left", "F1"});
    // Home keeps both the cursor and the reference: three jumps of 100 take the cursor from 301 to
    // 1, and the reference is still on 101. Had Home moved the cursor to the first point,
    // Ctrl+Left would have beeped and the count at the end would fail.
    check([&] {
        EXPECT_EQ(c.firstVisible, 1);
        EXPECT_EQ(c.lastVisible, 101);
    });
    run();
    EXPECT_EQ(backend.beeps, 0);
}

TEST_F(PlotCursor, HomeRestoresTheFirstViewAndTheCaptionsNeverChange) {
    // Opening at point 11 makes the first view differ from the full extent of the series, so the
    // test can tell which of the two Home returns to.
    c.xMin = c.series[11].x;
    const std::string caption = "X AXIS - TIME IN SECONDS";
    backend.keys({"Ctrl+PgUp", "Up", "PgDn", "6"});
    check([&] {
        EXPECT_NE(c.firstVisible, 11);
        EXPECT_EQ(cells(38, 32, 24), caption);
    });
    backend.key("Home");
    check([&] {
        EXPECT_EQ(c.firstVisible, 11);
        EXPECT_EQ(c.lastVisible, 1000);
        EXPECT_EQ(c.xMin, c.series[11].x);
        EXPECT_EQ(c.xMax, c.series[1000].x);
        EXPECT_EQ(c.yMin, 1);
        EXPECT_EQ(c.yMax, 1000);
        EXPECT_EQ(cells(19, 37, 19), std::string(19, ' '));  // the message is painted over
        EXPECT_GE(shownIndex(), 11);
        EXPECT_EQ(cells(1, 38, 5), "TITLE");
        EXPECT_EQ(cells(38, 32, 24), caption);
    });
    run();
}

TEST_F(PlotCursor, StatisticsCoverTheVisiblePointsAndTheWholeSeriesExtremes) {
    backend.keys({"Ctrl+PgUp", "F3"});  // points 251..750 visible
    check([&] {
        double mean = 0, deviation = 0;
        visibleStatistics(c.series, 251, 750, mean, deviation);
        // This is (251 + 750) / 2, as Y is the index. The extremes below still come from points 1
        // and 1000, though neither is visible.
        EXPECT_EQ(mean, 500.5);
        // The trailing blanks fill up the 63 columns of the cursor read-out, so that none of its
        // text is left behind the shorter line.
        EXPECT_EQ(cells(40, 15, 63), extremesLine(1000, 1) + "   ");
        EXPECT_EQ(cells(41, 15, 63), meanLine(mean, deviation) + "   ");
        EXPECT_EQ(row(43), zoomsLine() + "  ");
    });
    backend.key("Right");  // the next refresh brings the read-outs back
    check([&] { EXPECT_EQ(cells(40, 15, 63), cursorLine(c.series, 252)); });
    run();
}

TEST_F(PlotCursor, TRetitlesThePlotOnRowOne) {
    backend.key("t");
    backend.type("NEW TITLE\r");
    check([&] {
        // Nine characters centred in 80 columns leave 35 blanks before and 36 after, which puts
        // the first letter in column 36.
        EXPECT_EQ(row(1), std::string(35, ' ') + "NEW TITLE" + std::string(36, ' '));
        EXPECT_EQ(cellColour(1, 36), 14);  // the ZOOMS line's colour
        EXPECT_FALSE(m.text.cursorVisible);
    });
    run();
    EXPECT_EQ(c.title, "NEW TITLE");
}

// Every pixel of the page above the read-out rows, except those under the given markers,
// equals the same pixel of `clean`.
void expectOnlyMarkersDiffer(const PlotScreen& f, const std::vector<uint8_t>& clean,
                             const std::vector<std::pair<int, int>>& markers, int rows) {
    // Looks up the 37 pixels of each marker by entry number; the set merges those of overlapping
    // markers. They are left out of the comparison altogether, so this function does not tell
    // whether a marker was drawn at all.
    std::set<std::pair<int, int>> covered;
    for (auto [px, py] : markers) {
        for (int e = 1; e <= 37; ++e) {
            int x = 0, y = 0;
            markerEntry(e, px, py, x, y);
            covered.insert({x, y});
        }
    }
    // One count for the page keeps a wrong picture from reporting a failure for each pixel.
    int differing = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (covered.count({x, y}) != 0) continue;
            if (f.pixel(x, y) != clean[static_cast<size_t>(y) * 640 + x]) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(PlotCursor, MarkersRestoreExactlyThePixelsUnderThem) {
    struct Layout {
        const char* type;
        int16_t monochrome;
        int dataRows;  // pixel rows above the read-outs
    };
    // The read-outs begin on text row 40 in the VGA layout and on row 22 in the CGA one. Rows are
    // 8 pixels high, so there are 39 * 8 = 312 and 21 * 8 = 168 pixel rows above them.
    for (const Layout& l : {Layout{"VGA", 0, 312}, Layout{"VGA", 1, 312}, Layout{"CGA", 0, 168}}) {
        SCOPED_TRACE(std::string(l.type) + (l.monochrome ? " mono" : ""));
        SetUp();
        backend.steps.clear();
        // A wavy trace of dense points: neighbouring markers overlap the trace and each other.
        c = seriesCall(400, 1, [](int i) { return std::sin(i / 7.0); });
        c.displayType = l.type;
        c.monochrome = l.monochrome;
        // The picture to compare with comes from the same call without interaction. The queue is
        // still empty here, so this plot has to return without waiting for input. plot() also
        // writes the final limits into `clean`, and `at` scales by them.
        PlotCall clean = c;
        clean.noInteraction = "YES";
        plot(clean);
        const std::vector<uint8_t> cleanPage = page();

        // Must agree with the plot's scaling to the pixel, or part of a marker would fall outside
        // the covered set and count as damage. Point 1 falls on column 101 and point 400 on 627;
        // yMin falls on `bottom` and yMax on `top`.
        const auto at = [&](int i) {
            // Pixel of point i: X runs 1..400 over the data area, Y over -1..1 (about).
            const double px = 627 + (i - 400.0) * (101 - 627) / (1 - 400.0);
            const int bottom = l.type[0] == 'C' ? 139 : 275, top = l.type[0] == 'C' ? 13 : 21;
            const double py =
                bottom + (c.series[i].y - clean.yMin) * (top - bottom) / (clean.yMax - clean.yMin);
            return std::pair<int, int>{static_cast<int>(std::nearbyint(px)),
                                       static_cast<int>(std::nearbyint(py))};
        };
        // Three moves reach point 4, where R is pressed twice, and the rest ends on 6 after a step
        // back to 5. Marker pixels picked up as background during these overlaps would stay on the
        // page as leftovers.
        backend.keys({"Right", "Right", "Right", "R", "R", "Right", "Right", "Left", "Right"});
        check([&] {
            EXPECT_EQ(shownIndex(l.type[0] == 'C' ? 22 : 40), 6);
            expectOnlyMarkersDiffer(*this, cleanPage, {at(4), at(6)}, l.dataRows);
            // The markers are there: the cursor's centre row differs from the clean page.
            int changed = 0;
            // The comparison above skips the covered pixels and would also pass if no marker were
            // drawn, so this loop looks at 25 of them directly.
            for (int e = 7; e <= 31; ++e) {
                int x = 0, y = 0;
                markerEntry(e, at(6).first, at(6).second, x, y);
                changed += pixel(x, y) != cleanPage[static_cast<size_t>(y) * 640 + x];
            }
            EXPECT_GT(changed, 10);
        });
        // Back over the reference and away, a new reference, then a marker on the edge.
        backend.keys({"Left", "Left", "Left", "Left", "R", "Right", "Right"});
        // The cursor went from 6 back to 2, passing the reference on 4, set a new reference there
        // and returned to 4.
        check([&] { expectOnlyMarkersDiffer(*this, cleanPage, {at(2), at(4)}, l.dataRows); });
        // A jump is 40 of the 400 points. The first is cut short at point 1, the next two reach 41
        // and 81, and two single steps back give 79.
        backend.keys({"Ctrl+Left", "R", "Ctrl+Right", "Ctrl+Right", "Left", "Left"});
        check([&] { expectOnlyMarkersDiffer(*this, cleanPage, {at(1), at(79)}, l.dataRows); });
        run();
    }
}

TEST_F(PlotCursor, AReferenceThatLeftTheViewLeavesNoStaleMarker) {
    // The first reference is on point 1, which the zoom to 251..750 takes out of view. If the
    // pixels saved under it were put back when R sets the new reference on 252, they would
    // overwrite part of the new picture.
    backend.keys({"R", "Ctrl+PgUp", "Right", "R", "Right", "Right"});
    check([&] {
        EXPECT_EQ(c.firstVisible, 251);
        EXPECT_EQ(shownIndex(), 254);
        // The same view drawn afresh: only the markers at 252 and 254 differ.
        PlotScreen fresh;
        // A second emulated PC, used from inside the check while the first plot is still waiting.
        // It has its own backend, and without interaction it needs no steps.
        fresh.init();
        PlotCall view = risingLine();
        view.xMin = view.series[251].x;
        view.xMax = view.series[750].x;
        view.noInteraction = "YES";
        fresh.plot(view);
        const auto at = [&](int i) {
            const PlotSeries& p = c.series;
            // Column 101 belongs to point 251 and column 627 to point 750, while Y keeps its full
            // range 1..1000 over rows 275..21.
            const double px = 627 + (p[i].x - p[750].x) * (101 - 627) / (p[251].x - p[750].x);
            const double py = 275 + (p[i].y - 1) * (21 - 275) / (1000 - 1.0);
            return std::pair<int, int>{static_cast<int>(std::nearbyint(px)),
                                       static_cast<int>(std::nearbyint(py))};
        };
        expectOnlyMarkersDiffer(fresh, page(), {at(252), at(254)}, 312);
    });
    run();
}

TEST_F(PlotCursor, AWindowWithoutFiniteLimitsKeepsTheMarkerInTheFrame) {
    // Values so large that the caller's widening of the range overflowed.
    c.yMin = -INFINITY;
    // The span between these limits is infinite, so scaling a point within them yields no usable
    // row; the marker still has to land inside the frame.
    c.yMax = INFINITY;
    // Counts pixels of the cursor's colour, 12, outside the frame. The box is the data area,
    // 101..627 by 21..275, plus the frame line around it. The scan stops at pixel row 280, where
    // text row 36 with the X tick labels begins.
    auto cursorPixelsOutsideTheFrame = [&] {
        int n = 0;
        for (int y = 0; y < 280; ++y) {
            for (int x = 0; x < 640; ++x) {
                const bool inFrame = x >= 100 && x <= 628 && y >= 20 && y <= 276;
                if (!inFrame && pixel(x, y) == 12) ++n;
            }
        }
        return n;
    };
    check([&] { EXPECT_EQ(cursorPixelsOutsideTheFrame(), 0); });
    backend.key("Right");
    check([&] { EXPECT_EQ(cursorPixelsOutsideTheFrame(), 0); });
    run();
}

TEST_F(PlotCursor, TheCursorFollowsOntoPointsOffTheTopOrBottomOfTheWindow) {
    c = seriesCall(20, 1, [](int i) { return i; });
    c.yMin = 1;
    c.yMax = 10;  // point 10 lies on the top row of the data area
    // Eight steps lead to point 9, still inside 1..10, so the limits must not have moved yet.
    for (int i = 0; i < 8; ++i) backend.key("Right");
    check([&] {
        EXPECT_EQ(shownIndex(), 9);
        EXPECT_EQ(c.yMax, 10);
    });
    backend.key("Right");
    // A point on the top row already counts as off the window. The limits shift by half the span,
    // 4.5, to 5.5..14.5, which puts point 10 in the middle.
    check([&] {
        EXPECT_EQ(shownIndex(), 10);
        EXPECT_EQ(c.yMin, 5.5);
        EXPECT_EQ(c.yMax, 14.5);
    });
    backend.keys({"Home", "Left"});  // point 9 is inside: no shift
    // Home puts the limits back to 1..10 but keeps the cursor on point 10, which is why one Left
    // arrives at 9.
    check([&] {
        EXPECT_EQ(shownIndex(), 9);
        EXPECT_EQ(c.yMin, 1);
    });
    run();
}

TEST_F(PlotCursor, ClicksBesideAboveAndBelowTheFrameActLikeTheirKeys) {
    // The pans go by half a view: 250 of the 500 visible points, or 499.5 of the Y span 999, so Up
    // gives 500.5..1499.5. Column 90 counts as beside the frame while 75 and 100 do not, so the
    // strip that takes clicks is bounded on both sides.
    struct Case {
        const char* name;
        int x, y;
        pc::MouseButton button;
        int first, last;  // visible range afterwards
        double yMin, yMax;
        int beeps;
    };
    // Start from points 251..750 and Y 1..1000.
    const Case cases[] = {
        {"left of the frame: 4", 90, 150, pc::kLeftButton, 1, 500, 1, 1000, 0},
        {"right of the frame: 6", 640 - 3, 150, pc::kLeftButton, 501, 1000, 1, 1000, 0},
        {"above the frame: Up", 300, 5, pc::kLeftButton, 251, 750, 500.5, 1499.5, 0},
        {"below the frame: Down", 300, 290, pc::kLeftButton, 251, 750, -498.5, 500.5, 0},
        {"too far left", 75, 150, pc::kLeftButton, 251, 750, 1, 1000, 0},
        {"on the frame line", 100, 150, pc::kLeftButton, 251, 750, 1, 1000, 0},
        {"right button outside", 90, 150, pc::kRightButton, 251, 750, 1, 1000, 0},
        {"middle button: XREL without a reference", 90, 150, pc::kMiddleButton, 251, 750, 1, 1000,
         1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        backend.steps.clear();
        backend.beeps = 0;
        c = risingLine();
        // Zooming in first leaves room on both sides; in the full view 4 and 6 would be refused
        // with a beep.
        backend.key("Ctrl+PgUp");
        backend.click(t.x, t.y, t.button);
        check([&] {
            EXPECT_EQ(c.firstVisible, t.first);
            EXPECT_EQ(c.lastVisible, t.last);
            EXPECT_EQ(c.yMin, t.yMin);
            EXPECT_EQ(c.yMax, t.yMax);
            EXPECT_EQ(backend.beeps, t.beeps);
        });
        run();
    }
}

TEST_F(PlotCursor, ClicksInsideTheFrameMoveTheCursorOrSetTheReference) {
    // Point i lies at pixel 101 + (i - 1) * 526 / 999: point 500 near x = 364.
    backend.click(364, 150);
    // Points 500 and 501 lie at 363.74 and 364.26, so column 364 is halfway between them and the
    // lower index is expected.
    check([&] { EXPECT_EQ(shownIndex(), 500); });
    backend.click(101, 150, pc::kRightButton);  // the reference at point 1
    check([&] {
        EXPECT_EQ(shownIndex(), 500);
        EXPECT_EQ(cells(41, 15, 63), referenceLine(c.series, 500, 0.01, 1));
    });
    backend.click(10, 300, pc::kRightButton);  // outside the frame: nothing
    check([&] { EXPECT_EQ(cells(41, 15, 63), referenceLine(c.series, 500, 0.01, 1)); });
    backend.click(300, 150, pc::kMiddleButton);  // XREL between point 1 and point 500
    // The middle button leaves the cursor where it is: column 300 is near point 379, yet the zoom
    // ends at 500.
    check([&] {
        EXPECT_EQ(c.firstVisible, 1);
        EXPECT_EQ(c.lastVisible, 500);
    });
    run();
}

TEST_F(PlotCursor, ZoomsLabelsAreClickedHighlightedAndTakeTheirCommands) {
    backend.clickCell(43, 10);  // <XUP>
    check([&] { EXPECT_EQ(c.firstVisible, 251); });
    backend.clickCell(43, 15);  // between <XUP> and <XBACK>: nothing
    check([&] { EXPECT_EQ(c.firstVisible, 251); });
    backend.clickCell(43, 22);  // <XBACK>
    check([&] { EXPECT_EQ(c.firstVisible, 1); });
    // <XUP> brought the cursor to 251 and <XBACK> left it there, so the two jumps put the
    // reference on 351 and the cursor on 451.
    backend.keys({"Ctrl+Right", "R", "Ctrl+Right"});
    backend.clickCell(43, 29);  // <XREL>
    check([&] {
        EXPECT_EQ(c.firstVisible, 351);
        EXPECT_EQ(c.lastVisible, 451);
        EXPECT_EQ(cellColour(43, 24), 14);  // the refresh took the highlight away
    });
    // A quarter of the Y span, 249.75, comes off each side, so 1..1000 becomes 250.75..750.25.
    backend.clickCell(43, 36);  // <YUP>
    check([&] { EXPECT_EQ(c.yMax, 750.25); });
    backend.clickCell(43, 38);  // <YBACK>
    check([&] { EXPECT_EQ(c.yMax, 1000); });
    backend.clickCell(43, 46);  // <YREL>
    check([&] { EXPECT_EQ(c.yMin, 351); });
    backend.clickCell(43, 70);  // <HOME>
    check([&] { EXPECT_EQ(c.lastVisible, 1000); });
    backend.clickCell(43, 76);  // <ESC>
    // The click on <ESC> ends the loop in place of the key that run() would add, so plot() is
    // called directly. The label is expected to keep its highlight after the plot has returned.
    plot(c);
    EXPECT_EQ(cells(43, 74, 5), "<ESC>");
    EXPECT_EQ(cellColour(43, 74), 12);  // highlighted in the cursor colour
    EXPECT_EQ(cellColour(43, 10), 14);
    EXPECT_EQ(backend.beeps, 0);
}

TEST_F(PlotCursor, TheCgaLayoutUsesItsOwnRowsAndFrameForTheMouse) {
    c.displayType = "CGA";
    backend.clickCell(25, 11);  // <XUP> on row 25
    check([&] {
        EXPECT_EQ(c.firstVisible, 251);
        EXPECT_EQ(shownIndex(22), 251);
        EXPECT_EQ(cells(25, 1, 78), zoomsLine());
    });
    backend.click(90, 100);  // left of the CGA frame (rows 12..140)
    check([&] { EXPECT_EQ(c.firstVisible, 1); });
    // Row 145 lies inside the VGA frame, so the click acts as Down only if the CGA frame is used.
    // Half the span of 999 takes yMax from 1000 to 500.5.
    backend.click(300, 145);  // below it: Down
    check([&] { EXPECT_EQ(c.yMax, 500.5); });
    run();
}

TEST_F(PlotCursor, KeysTypedAsFourAndSixPanLikeTheClicks) {
    // Half of the 500 visible points is 250, so 4 goes from 251..750 to 1..500 and 6 comes back.
    // The cursor ends on the side the view moved towards: the first visible point after 4, the
    // last after 6.
    backend.keys({"Ctrl+PgUp", "4"});
    check([&] {
        EXPECT_EQ(c.firstVisible, 1);
        EXPECT_EQ(c.lastVisible, 500);
        EXPECT_EQ(shownIndex(), 1);
    });
    backend.key("6");
    check([&] {
        EXPECT_EQ(c.firstVisible, 251);
        EXPECT_EQ(c.lastVisible, 750);
        EXPECT_EQ(shownIndex(), 750);
    });
    run();
}

}  // namespace
}  // namespace orvex::test
