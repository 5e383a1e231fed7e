// The read-out lines: the magnitude rule, the four mask variants of each line, values too
// wide for their field, and the statistics of the visible points.
#include <cmath>
#include <string>

#include "plot_fixture.h"
#include "window/numeric_mask.h"

namespace orvex::test {
namespace {

using palib::cursorLine;
using palib::extremesLine;
using palib::meanLine;
using palib::readoutField;
using palib::referenceLine;
using palib::visibleStatistics;

constexpr double kT = 999.999999999;
constexpr double kXrelT = 99.999999999;

TEST(PlotReadouts, MagnitudeRulePicksTheMaskAtItsBoundaries) {
    const struct {
        double value;
        double threshold;
        const char* text;
    } cases[] = {
        {0, kT, " 0.000000000E+00"},
        {0.0000005, kT, " 5.000000000E-07"},
        {0.000001, kT, "   0.000001000"},
        {-0.0000009, kT, "-9.000000000E-07"},
        {999.5, kT, " 999.500000000"},
        {999.999999999, kT, " 999.999999999"},
        {1000, kT, " 1.000000000E+03"},
        {-12.5, kT, " -12.500000000"},
        {-999.9999999996, kT, "-1.000000000E+03"},
        {150, kXrelT, " 1.500000000E+02"},  // an XREL difference of 150
        {150, kT, " 150.000000000"},        // a YREL difference of 150
        {99.999999999, kXrelT, "  99.999999999"},
    };
    for (const auto& t : cases) EXPECT_EQ(readoutField(t.value, t.threshold), t.text) << t.value;
}

// Each line matches its mask for all four choices of the masks, and keeps its length.
TEST(PlotReadouts, EachLineFollowsItsFourMaskVariants) {
    const char* exp = "##.#########^^^^";
    const char* fix = "####.#########";
    const struct {
        double a, b;
        bool expA, expB;
    } variants[] = {{1000, -2e-7, true, true},
                    {0, 12.5, true, false},
                    {-3.25, 5000, false, true},
                    {0.5, -999, false, false}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.a);
        PlotSeries s(4);
        s[3] = {v.a, v.b};
        const std::string xy = std::string("   X(####) = ") + (v.expA ? exp : fix) +
                               (v.expA ? "       " : "         ") +
                               "Y(####) = " + (v.expB ? exp : fix) + (v.expB ? " " : "   ");
        EXPECT_EQ(cursorLine(s, 3), formatMask(xy, {3, v.a, 3, v.b}));
        EXPECT_EQ(cursorLine(s, 3).size(), 63u);

        const std::string stats = std::string(" Y(MAX) = ") + (v.expA ? exp : fix) +
                                  (v.expA ? "        " : "          ") +
                                  "Y(MIN) = " + (v.expB ? exp : fix) + (v.expB ? " " : "   ");
        EXPECT_EQ(extremesLine(v.a, v.b), formatMask(stats, {v.a, v.b}));
        EXPECT_EQ(extremesLine(v.a, v.b).size(), 60u);
        std::string mean = stats;
        mean.replace(0, 10, " MEAN   = ");
        mean.replace(mean.find("Y(MIN) = "), 9, "STDEV  = ");
        EXPECT_EQ(meanLine(v.a, v.b), formatMask(mean, {v.a, v.b}));
    }
    // The XREL line: the difference from the reference, with its own threshold for X.
    const struct {
        double dx, dy;
        bool expA, expB;
    } rel[] = {{150, 150, true, false},
               {50, 1500, false, true},
               {0, 0, true, true},
               {-99.5, -999.5, false, false}};
    for (const auto& r : rel) {
        SCOPED_TRACE(r.dx);
        PlotSeries s(3);
        s[2] = {10 + r.dx, 20 + r.dy};
        const std::string mask = std::string("XREL(####) = ") + (r.expA ? exp : fix) +
                                 (r.expA ? "    " : "      ") +
                                 "YREL(####) = " + (r.expB ? exp : fix) + (r.expB ? " " : "   ");
        EXPECT_EQ(referenceLine(s, 2, 10, 20), formatMask(mask, {2, r.dx, 2, r.dy}));
        EXPECT_EQ(referenceLine(s, 2, 10, 20).size(), 63u);
    }
}

TEST(PlotReadouts, AValueTooWideForItsFieldIsMarkedAndTheLineKeepsItsColumns) {
    PlotSeries s(2);
    s[1] = {2.5, std::nan("")};
    const std::string line = cursorLine(s, 1);
    EXPECT_EQ(line.substr(0, 36), "   X(   1) =    2.500000000         ");
    EXPECT_EQ(line.substr(36, 11), "Y(   1) = %");
    EXPECT_EQ(line.size(), 63u);
    // An index past four digits: "%" and the whole number; the second name keeps column 36.
    PlotSeries big(12346);
    big[12345] = {1, 1};
    const std::string wide = cursorLine(big, 12345);
    EXPECT_EQ(wide.substr(0, 11), "   X(%12345");
    EXPECT_EQ(wide.substr(36, 10), "Y(%12345) ");
    EXPECT_EQ(wide.size(), 63u);  // the blanks after the fixed field absorb the extra "%"
    big[12345] = {1, 1e9};
    EXPECT_EQ(cursorLine(big, 12345).size(), 64u);  // an exponent field has only one
}

TEST(PlotReadouts, ZoomsLabelsStartWhereTheirClickRangesBegin) {
    const std::string line = palib::zoomsLine();
    const struct {
        const char* label;
        size_t column;
    } labels[] = {{"<XUP>", 10},   {"<XBACK>", 16}, {"<XREL>", 24}, {"<YUP>", 32},
                  {"<YBACK>", 38}, {"<YREL>", 46},  {"<HOME>", 65}, {"<ESC>", 74}};
    for (const auto& l : labels) EXPECT_EQ(line.find(l.label) + 1, l.column) << l.label;
    EXPECT_EQ(line.substr(0, 9), "  ZOOMS: ");
    EXPECT_EQ(line.size(), 78u);
}

TEST(PlotReadouts, StatisticsOfTheVisiblePoints) {
    PlotSeries s(301);
    for (int i = 1; i <= 300; ++i) s[i] = {i * 0.5, static_cast<double>(i)};
    double mean = 0, deviation = 0;
    visibleStatistics(s, 100, 199, mean, deviation);  // 100 values, the squares over 99
    EXPECT_DOUBLE_EQ(mean, 149.5);
    EXPECT_NEAR(deviation, std::sqrt(100.0 * 101.0 / 12.0), 1e-9);

    visibleStatistics(s, 42, 42, mean, deviation);
    EXPECT_EQ(mean, 42);
    EXPECT_EQ(deviation, 0);  // one point: no spread, no division by zero

    // Equal values whose variance rounds to a tiny negative number show a spread of 0.
    PlotSeries equal(101);
    for (int i = 1; i <= 100; ++i) equal[i] = {static_cast<double>(i), 3.3};
    visibleStatistics(equal, 1, 100, mean, deviation);
    EXPECT_EQ(deviation, 0);
    EXPECT_FALSE(std::isnan(deviation));
}

}  // namespace
}  // namespace orvex::test
