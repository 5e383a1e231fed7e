// What the display data menu keeps between its plots: the texts, the window and the options
// handed to showPlot, and the visible index range it hands back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace orvex {

struct Program;

struct PlotTexts {
    std::string title;
    std::string xLabel;
    std::string yLabel;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    std::string overlay = "NO";
    std::string noInteraction = "NO";
    int16_t backgroundColour = 1;
    int16_t frameColour = 14;
    int16_t traceColour = 7;
    int16_t lineStyle = 0;
    int16_t firstVisible = 0;
    int16_t lastVisible = 0;
};

// Shows points 1..count of PlotSeries with p.plotTexts: background c1, frame c14, trace c7,
// a solid line, overlay and noInteraction "NO". Returns when the plot is closed, still in
// graphics mode; the plot's write-backs stay in p.plotTexts.
void showDataPlot(Program& p, pc::Machine& m, int16_t count);

// The text screen after a plot: 80 x 25 with page drawPage shown and written, the cursor
// hidden at row 1, column 1, bright backgrounds.
void returnToTextScreen(Program& p, pc::Machine& m);

// Status line of a plot's preparation: rows 23 to 25 emptied, then the text at row 24,
// column 26 in c7 on c1.
void showPlotStatus(Program& p, pc::Machine& m, const char* text);

}  // namespace orvex
