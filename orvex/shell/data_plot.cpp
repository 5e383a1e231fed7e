#include "data_plot.h"

#include "palib/show_plot.h"
#include "platform/text_screen.h"
#include "program.h"
#include "window/menu_bar.h"

namespace orvex {

void showDataPlot(Program& p, pc::Machine& m, int16_t count) {
    DisplayState& d = p.display;
    PlotRequest& t = p.plotTexts;
    t.count = count;
    t.displayType = d.displayType;
    t.monochrome = d.monochrome;
    t.overlay = false;
    t.noInteraction = false;
    t.backgroundColour = static_cast<int16_t>(colour(d, 1));
    t.frameColour = static_cast<int16_t>(colour(d, 14));
    t.traceColour = static_cast<int16_t>(colour(d, 7));
    t.lineStyle = 0;
    PlotResult r;
    showPlot(m, p.plotSeries, t, r);
    t.xMin = r.xMin;
    t.xMax = r.xMax;
    t.yMin = r.yMin;
    t.yMax = r.yMax;
    t.title = r.title;
    t.xLabel = r.xLabel;
    t.yLabel = r.yLabel;
    // A CGA plot draws in two colours and sets the flag: the screens drawn from then on have
    // blank background rows and no window shadows (the colour map keeps its colours).
    d.monochrome = r.monochrome;
}

void showPlotStatus(Program& p, pc::Machine& m, const char* text) {
    const DisplayState& d = p.display;
    clearBottomRows(m, d, ' ');
    pc::fastPrint(m, text, 24, 26, colourAttribute(d, 7, 1), d.drawPage, d.snowSuppression);
}

void showConversionStatus(Program& p, pc::Machine& m) {
    showPlotStatus(p, m,
                   p.currentSettings.voltsPerCount != 0 ? "CONVERTING DATA IN VOLTS . . ."
                                                        : "CONVERTING DATA IN COUNTS . . .");
}

}  // namespace orvex
