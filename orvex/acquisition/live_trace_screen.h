// The live trace's graphics screen: 640 x 350 in 16 colours with two pages and 43 text rows;
// the frame with its value and time ticks, the value labels, the key boxes and the legend; the
// plot area mapped to the samples; and the page handling of the pictures and prompts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "window/display_state.h"

namespace orvex {

// Plot area in pixels and the box around it.
inline constexpr int kPlotLeft = 97, kPlotTop = 13, kPlotRight = 638, kPlotBottom = 203;
inline constexpr int kTraceTextRows = 43;
inline constexpr int kPromptRow = 41, kPromptColumn = 10;

// What a page of the trace screen shows besides the picture.
struct TraceScreen {
    const DisplayState* display = nullptr;
    int windowSpan = 2;
    int yBottom = 0, yTop = 1;
    int centre = 0;  // the centre value label
    int windowSeconds = 1, updateSeconds = 1;
    int channel = 1;
    int bitFormat = 16;
    int tracePage = 1;  // the page being drawn; the other one is on view
};

enum class LegendField { Channel, File, Prompt };

// Switches to the graphics screen with 43 text rows, draws the frame on both pages and maps
// the plot area; afterwards page 1 is drawn and page 0 shown.
void setUpTraceScreen(pc::Machine& m, TraceScreen& s);
// One complete page on the page selected for drawing.
void drawTraceFrame(pc::Machine& m, const TraceScreen& s);
// Rewrites the three value labels on both pages and maps the plot area to the new range.
void relabelTrace(pc::Machine& m, TraceScreen& s, int yTop, int centre, int yBottom);
// Directs writing to the page on view (true) or to the page being drawn; the view stays.
void selectTracePage(pc::Machine& m, const TraceScreen& s, bool onView);
// Shows the page being drawn; drawing moves to the other page.
void flipTracePages(pc::Machine& m, TraceScreen& s);
void clearPlotArea(pc::Machine& m, const TraceScreen& s);
// Writes the text at the field's cell on the page selected for writing.
void writeLegendField(pc::Machine& m, const TraceScreen& s, LegendField field,
                      const std::string& text);
// Text in colour 15 on colour 0 at a cell of the page selected for writing.
void writeTraceText(pc::Machine& m, const DisplayState& d, int row, int column,
                    const std::string& text);

// Texts of the legend and labels.
std::string valueLabel(int value);  // "###########"
std::string kiloField(long kilo);   // "####K  "
std::string windowLegend(int windowSeconds, int updateSeconds);
std::string channelLabel(int channel);  // "CHANNEL 1"
// x pixels of the time ticks: 96, one per second of the window when W > 1, and 639.
std::vector<int> timeTickPixels(int windowSeconds);

}  // namespace orvex
