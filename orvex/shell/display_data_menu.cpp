/*
 * Runs the display data menu as a loop around one saved screen image. showDisplayDataMenu draws
 * the window, saves it, then waits for a selection and hands it to a plot or the file writer. A
 * plot ends in graphics mode, so backToMenu returns to text before it restores the image.
 * Settings, samples, series and plot texts are shared through Program.
 */
#include "display_data_menu.h"

#include <algorithm>
#include <string>

#include "data_plot.h"
#include "palib/show_plot.h"
#include "platform/keys.h"
#include "platform/text_screen.h"
#include "sample_file.h"
#include "shell/show_spectrum.h"
#include "window/line_message.h"
#include "window/menu_bar.h"

namespace orvex {
namespace {

using pc::kEsc;
using pc::kScanF1;
using pc::kScanF2;
using pc::kScanF3;
using pc::kScanF5;

// Item k sits on row 4 + k and stands for function key Fk; item 4 has no text.
constexpr const char* kItems[5] = {
    "<F1> Display Data Time Series.      ",
    "<F2> Display Data FFT.",
    "<F3> Write Data to File.",
    "",
    "<F5> Return to Main Menu.",
};

constexpr const char* kNoRateMessage =
    "INPUT SAMPLE RATE IS 0: THE DATA HAVE NO TIME AXIS. PRESS ANY KEY.";

void drawMenu(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    drawMenuWindow(m, d, 3, 34, 11, 78, 14, 1, true, "DISPLAY DATA MENU");
    for (int k = 0; k < 5; ++k) {
        pc::fastPrint(m, kItems[k], 5 + k, 38, colourAttribute(d, 14, 1), d.drawPage,
                      d.snowSuppression);
    }
}

MenuBar menuBar(const DisplayState& d) {
    MenuBar bar;
    bar.barColumn = 38;
    bar.rowBase = 4;
    bar.barWidth = 35;
    bar.itemCount = 5;
    bar.currentItem = 1;
    bar.previousItem = 1;
    bar.normalAttribute = colourAttribute(d, 14, 1);
    bar.highlightAttribute = colourAttribute(d, 1, 7);
    return bar;
}

// After a plot: the text screen and this menu's image, the bar to start again on item 1.
void backToMenu(Program& p, pc::Machine& m) {
    returnToTextScreen(m, p.display);
    pc::restoreScreen(m, p.displayDataMenuImage, p.display.drawPage, p.display.snowSuppression);
}

}  // namespace

void showTimeSeries(Program& p, pc::Machine& m) {
    const Settings& s = p.currentSettings;
    // The rate is the divisor of the time axis below; leaving here keeps plotTexts and plotSeries
    // as they were.
    if (s.sampleRate == 0) {
        showLineMessage(m, p.display, kNoRateMessage);
        return;
    }
    PlotRequest& t = p.plotTexts;
    // The clamp gives at least one point and at most kMaxSamples, whatever setSize holds.
    const int n = std::clamp<int>(s.setSize, 1, kMaxSamples);
    const double rate = s.sampleRate;
    t.yLabel = s.voltsPerCount != 0 ? "AMPLITUDE IN VOLTS" : "AMPLITUDE IN COUNTS";
    showConversionStatus(p, m);
    // Sample 1 sits at time 0: at a rate of 100, sample 3 gets x = 2 / 100 = 0.02 s.
    for (int i = 1; i <= n; ++i)
        p.plotSeries[i] = {(i - 1) / rate, sampleValue(p.sampleBlock[i], s.voltsPerCount)};
    t.title = "DATA TIME SERIES";
    t.xLabel = "TIME IN SEC";
    const auto count = static_cast<int16_t>(n);
    findSeriesRange(p.plotSeries, count, t.xMin, t.xMax, t.yMin, t.yMax);
    // A range of -2 to 6 gives d = 4 and a window of -6 to 10, so the trace spans the middle half.
    const double d = (t.yMax - t.yMin) / 2;
    t.yMax += d;
    t.yMin -= d;
    showDataPlot(p, m, count);
    backToMenu(p, m);
}

Screen showDisplayDataMenu(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    drawMenu(p, m);
    // Saved before the highlight is painted, so a restored menu carries no old bar.
    pc::saveScreen(m, p.displayDataMenuImage, d.drawPage, d.snowSuppression);

    for (;;) {
        showSelectionHelp(m, d);
        MenuBar bar = menuBar(d);
        if (d.mousePresent) confineMouse(m, d, bar);
        paintHighlight(m, d, bar);

        // Keys without a meaning here keep this loop waiting with the same bar; a finished action
        // leaves it, and the outer loop builds a new bar on item 1.
        for (bool again = true; again;) {
            pc::InputEvent e = waitMenuSelection(m, d, bar);
            const int scan = e.scan;
            if (scan == kScanF1) {
                clearHighlight(m, d, bar);
                showTimeSeries(p, m);
                again = false;
            } else if (scan == kScanF2) {
                clearHighlight(m, d, bar);
                // The menu image is restored only when showSpectrum returns true.
                if (showSpectrum(p, m)) backToMenu(p, m);
                again = false;
            } else if (scan == kScanF3) {
                clearHighlight(m, d, bar);
                writeSampleFile(p, m);
                again = false;
            } else if (scan == kScanF5 || e.rightPresses != 0 || e.ascii == kEsc) {
                return Screen::MainMenu;
            } else if (e.ascii == 'Q') {
                // Only the upper-case letter leaves the program; "q" is ignored.
                return Screen::Exit;
            }
        }
    }
}

}  // namespace orvex
