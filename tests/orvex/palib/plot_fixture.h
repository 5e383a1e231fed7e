// Drives showPlot on an emulated PC with a scripted backend and reads back its page: pixels,
// the graphics text grid, the beeps and the values written back into the caller's variables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "palib/plot_state.h"
#include "palib/show_plot.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/machine.h"
#include "window/display_state.h"

namespace orvex::test {

// Each wait without a deadline hands the plot the next scripted step. A wait with a deadline
// (the moment after a command in which a held key's next repeat would arrive) takes a step
// only when that step was scripted to arrive while the plot is busy, and otherwise returns as
// if the deadline had passed: that is how a held key is told from keys with pauses between
// them, whatever the machine's speed.
struct PlotBackend final : pc::Backend {
    struct Step {
        std::function<void(pc::Machine&)> action;
        bool whileBusy = false;
    };
    std::deque<Step> steps;
    int beeps = 0;
    // Called before each step is taken, with the step's whileBusy flag.
    std::function<void(pc::Machine&, bool)> beforeStep;

    void wait(pc::Machine& m, double deadline) override {
        if (!m.keyboard.empty()) return;
        const bool momentOnly = std::isfinite(deadline);
        if (momentOnly && (steps.empty() || !steps.front().whileBusy)) return;
        if (steps.empty()) throw std::runtime_error("the plot waited with no input left");
        if (beforeStep) beforeStep(m, steps.front().whileBusy);
        Step step = steps.front();
        steps.pop_front();
        step.action(m);
    }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override { ++beeps; }
    void shutdown(pc::Machine&) override {}

    void key(const std::string& name, bool whileBusy = false) {
        auto k = pc::keyByName(name);
        if (!k) throw std::invalid_argument(name);
        const pc::Key key = *k;
        steps.push_back({[key](pc::Machine& m) { pc::pushKey(m, key); }, whileBusy});
    }
    void keys(std::initializer_list<const char*> names) {
        for (const char* n : names) key(n);
    }
    // A key that arrives while the previous command is still being carried out.
    void heldKey(const std::string& name) { key(name, true); }
    void type(const std::string& text) {
        for (char c : text) {
            steps.push_back({[c](pc::Machine& m) { pc::pushKey(m, pc::keyForCharacter(c)); }});
        }
    }
    void click(int x, int y, pc::MouseButton button = pc::kLeftButton) {
        steps.push_back({[=](pc::Machine& m) {
            pc::mouseMoved(m, x, y);
            pc::mousePressed(m, button);
        }});
    }
    // The pointer moves, without a press, while the previous command is carried out.
    void moveWhileBusy(int x, int y) {
        steps.push_back({[=](pc::Machine& m) { pc::mouseMoved(m, x, y); }, true});
    }
    // A click on the text cell (row, column).
    void clickCell(int row, int column, pc::MouseButton button = pc::kLeftButton) {
        click((column - 1) * 8 + 3, (row - 1) * 8 + 3, button);
    }
    // Runs a callback in place of input (to inspect the screen), then the next step.
    void look(std::function<void(pc::Machine&)> f) {
        steps.push_back({[this, f](pc::Machine& m) {
            f(m);
            if (steps.empty()) throw std::runtime_error("nothing after the look");
            Step next = steps.front();
            steps.pop_front();
            next.action(m);
        }});
    }
};

// One plot as a test writes it, with the values a time series would use: the request in the
// texts the plot's callers once passed, and the fields the plot hands back.
struct PlotCall {
    PlotSeries series;
    int16_t count = 0;
    std::string displayType = "VGA";
    int16_t monochrome = 0;
    std::string overlay = "NO";
    std::string noInteraction = "NO";
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    std::string title = "TITLE";
    std::string xLabel = "TIME IN SECONDS";
    std::string yLabel = "AMPLITUDE";
    int16_t backgroundColour = 1;
    int16_t frameColour = 15;
    int16_t traceColour = 14;
    int16_t lineStyle = 0;
    int16_t firstVisible = -7;
    int16_t lastVisible = -7;
};

// A series of n points with X = i * dx and Y from f(i), and its full window.
inline PlotCall seriesCall(int n, double dx, const std::function<double(int)>& f) {
    PlotCall c;
    c.series.assign(static_cast<size_t>(n) + 1, PlotPoint{});
    for (int i = 1; i <= n; ++i) c.series[i] = {i * dx, f(i)};
    c.count = static_cast<int16_t>(n);
    findSeriesRange(c.series, c.count, c.xMin, c.xMax, c.yMin, c.yMax);
    return c;
}

// An emulated PC with the scripted backend, and what the plot left on its page.
struct PlotScreen {
    pc::Machine m;
    PlotBackend backend;
    DisplayState display;

    void init() {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        m.backend = &backend;
        display.displayType = DisplayType::Vga;
        display.mousePresent = true;
    }

    void plot(PlotCall& c) {
        const PlotRequest request{.count = c.count,
                                  .displayType = parseDisplayType(c.displayType),
                                  .monochrome = c.monochrome != 0,
                                  .overlay = pc::upperCase(c.overlay) == "YES",
                                  .noInteraction = pc::upperCase(c.noInteraction) == "YES",
                                  .xMin = c.xMin,
                                  .xMax = c.xMax,
                                  .yMin = c.yMin,
                                  .yMax = c.yMax,
                                  .title = c.title,
                                  .xLabel = c.xLabel,
                                  .yLabel = c.yLabel,
                                  .backgroundColour = c.backgroundColour,
                                  .frameColour = c.frameColour,
                                  .traceColour = c.traceColour,
                                  .lineStyle = c.lineStyle};
        PlotResult result;
        live = {&c, &result};
        showPlot(m, c.series, request, result);
        takeResult();
        live = {};
    }

    // The plot being run and the result it keeps current, for a look while it waits.
    struct LivePlot {
        PlotCall* call = nullptr;
        const PlotResult* result = nullptr;
    } live;

    // The call's fields take what the plot has handed back so far, as the display data menu
    // does at the end; a flag that becomes set reads -1, one that was set keeps its value.
    void takeResult() {
        if (live.call == nullptr) return;
        PlotCall& c = *live.call;
        const PlotResult& r = *live.result;
        if (r.monochrome && c.monochrome == 0) c.monochrome = -1;
        c.xMin = r.xMin;
        c.xMax = r.xMax;
        c.yMin = r.yMin;
        c.yMax = r.yMax;
        c.title = r.title;
        c.xLabel = r.xLabel;
        c.yLabel = r.yLabel;
        c.backgroundColour = r.backgroundColour;
        c.frameColour = r.frameColour;
        c.traceColour = r.traceColour;
        if (r.shown) {
            c.firstVisible = r.firstVisible;
            c.lastVisible = r.lastVisible;
        }
    }

    int pixel(int x, int y) const {
        const auto& g = m.graphics;
        return g.pages[g.activePage][static_cast<size_t>(y) * g.width + x];
    }
    // The characters on text row `row` of the graphics grid from `column`, blanks for cells
    // never written.
    std::string cells(int row, int column, int count) const {
        std::string out;
        for (int c = column; c < column + count; ++c) {
            const uint8_t code =
                m.graphics
                    .textCells[m.graphics.activePage][static_cast<size_t>(row - 1) * 80 + c - 1];
            out += code == 0 ? ' ' : static_cast<char>(code);
        }
        return out;
    }
    std::string row(int r) const { return cells(r, 1, 80); }
    // Foreground colour of a cell: the colour of its first lit glyph pixel (-1 when blank).
    int cellColour(int row, int column) const {
        for (int y = (row - 1) * 8; y < row * 8; ++y) {
            for (int x = (column - 1) * 8; x < column * 8; ++x) {
                if (pixel(x, y) != 0) return pixel(x, y);
            }
        }
        return -1;
    }
    std::vector<uint8_t> page() const { return m.graphics.pages[m.graphics.activePage]; }
};

struct PlotFixture : ::testing::Test, PlotScreen {
    void SetUp() override { init(); }
};

}  // namespace orvex::test
