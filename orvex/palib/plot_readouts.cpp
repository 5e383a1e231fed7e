// The read-out rows under the plot: the cursor's values, their differences from the
// reference, the statistics of the visible points and the clickable ZOOMS line.
#include <cmath>
#include <string>

#include "palib/plot_state.h"
#include "window/numeric_mask.h"

namespace orvex::palib {

namespace {

constexpr double kThreshold = 999.999999999;
constexpr double kXrelThreshold = 99.999999999;

constexpr int kReadoutColumn = 15;
constexpr size_t kReadoutLength = 63;
constexpr size_t kStatisticsLength = 60;

// Pads with blanks to `length`; a text that is already longer (a value too wide for its
// field) stays as it is.
void padTo(std::string& text, size_t length) {
    if (text.size() < length) text.append(length - text.size(), ' ');
}

std::string indexField(int index) {
    return formatMask("####", index);
}

// "<first>A<blanks><second>B<blanks>": the second name starts at `secondColumn` and the line
// has `length` characters whatever masks the values took.
std::string twoValueLine(const std::string& first, double a, double thresholdA,
                         const std::string& second, double b, size_t secondColumn, size_t length) {
    std::string line = first + readoutField(a, thresholdA);
    padTo(line, secondColumn);
    line += second + readoutField(b, kThreshold);
    padTo(line, length);
    return line;
}

}  // namespace

std::string readoutField(double value, double threshold) {
    const double a = std::fabs(value);
    const bool exponent = a > threshold || a < 0.000001;
    return formatMask(exponent ? "##.#########^^^^" : "####.#########", value);
}

std::string cursorLine(const PlotSeries& series, int index) {
    const std::string n = indexField(index);
    return twoValueLine("   X(" + n + ") = ", series[index].x, kThreshold,
                        "Y(" + n + ") = ", series[index].y, 36, kReadoutLength);
}

std::string referenceLine(const PlotSeries& series, int index, double referenceX,
                          double referenceY) {
    const std::string n = indexField(index);
    return twoValueLine("XREL(" + n + ") = ", series[index].x - referenceX, kXrelThreshold,
                        "YREL(" + n + ") = ", series[index].y - referenceY, 33, kReadoutLength);
}

std::string zoomsLine() {
    return "  ZOOMS: <XUP> <XBACK> <XREL>  <YUP> <YBACK> <YREL>             <HOME>   <ESC>";
}

void visibleStatistics(const PlotSeries& series, int first, int last, double& mean,
                       double& deviation) {
    const int n = last - first + 1;
    double s1 = 0, s2 = 0;
    for (int i = first; i <= last; ++i) {
        s1 += series[i].y;
        s2 += series[i].y * series[i].y;
    }
    mean = s1 / n;
    if (n < 2) {
        deviation = 0;  // one point does not spread
        return;
    }
    const double variance = (s2 - n * mean * mean) / (n - 1);
    // Rounding can leave a tiny negative variance for points that are all equal.
    deviation = variance > 0 ? std::sqrt(variance) : 0;
}

std::string extremesLine(double yMaxValue, double yMinValue) {
    return twoValueLine(" Y(MAX) = ", yMaxValue, kThreshold, "Y(MIN) = ", yMinValue, 34,
                        kStatisticsLength);
}

std::string meanLine(double mean, double deviation) {
    return twoValueLine(" MEAN   = ", mean, kThreshold, "STDEV  = ", deviation, 34,
                        kStatisticsLength);
}

void showZoomsLine(PlotState& s) {
    printAt(s, s.layout.zoomsRow, 1, zoomsLine(), s.zoomLineColour);
}

void showReadouts(PlotState& s) {
    const int row = s.layout.readoutRow;
    printAt(s, row, kReadoutColumn, cursorLine(s.series, s.cursorIndex), s.cursorColour);
    printAt(s, row + 1, kReadoutColumn,
            referenceLine(s.series, s.cursorIndex, s.referenceX, s.referenceY), s.referenceColour);
    showZoomsLine(s);
}

void showStatistics(PlotState& s) {
    const int row = s.layout.readoutRow;
    const std::string blanks(kReadoutLength, ' ');
    printAt(s, row, kReadoutColumn, blanks, s.cursorColour);
    printAt(s, row + 1, kReadoutColumn, blanks, s.referenceColour);
    double mean = 0, deviation = 0;
    visibleStatistics(s.series, s.firstVisible, s.lastVisible, mean, deviation);
    double xLow = 0, xHigh = 0, yLow = 0, yHigh = 0;
    findSeriesRange(s.series, static_cast<int16_t>(s.count), xLow, xHigh, yLow, yHigh);
    printAt(s, row, kReadoutColumn, extremesLine(yHigh, yLow), s.cursorColour);
    printAt(s, row + 1, kReadoutColumn, meanLine(mean, deviation), s.referenceColour);
}

}  // namespace orvex::palib
