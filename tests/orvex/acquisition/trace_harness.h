// Runs the live trace inside the test on a real emulated PC whose COM1 is a test recorder's
// pseudo-terminal. A small backend sleeps on the serial line like the real ones and hands
// the program keys when the test's conditions hold (for example "the recorder has begun its
// fifth burst"), so runs depend on the recorder's progress rather than on wall-clock guesses.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquisition/live_trace.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/machine.h"
#include "platform/serial_port.h"
#include "shell/live_data_input.h"
#include "shell/settings.h"
#include "temp_dir.h"

namespace orvex::testing_support {

struct ConditionalBackend final : pc::Backend {
    struct Step {
        std::function<bool()> when;
        std::function<void(pc::Machine&)> act;
    };
    std::deque<Step> steps;
    int beeps = 0;
    double origin = pc::elapsedSeconds();
    double limitSeconds = 60;

    static size_t lineState(const pc::Machine& m) {
        size_t state = 0;
        for (const pc::SerialPort& p : m.com)
            state += p.received.size() + (p.overflowed ? 1 : 0) + (p.lineError.empty() ? 0 : 1);
        return state;
    }

    bool runReadyStep(pc::Machine& m) {
        if (steps.empty() || !steps.front().when()) return false;
        Step step = steps.front();
        steps.pop_front();
        step.act(m);
        return true;
    }

    void wait(pc::Machine& m, double deadline) override {
        pc::serviceSerial(m);
        if (!m.keyboard.empty()) return;
        for (;;) {
            if (runReadyStep(m)) return;
            const double now = pc::elapsedSeconds();
            if (now >= deadline) return;
            if (now - origin > limitSeconds) {
                ADD_FAILURE() << "the live trace did not end in time";
                pc::pushKey(m, *pc::keyByName("Esc"));
                return;
            }
            const size_t before = lineState(m);
            pc::waitSerialUntil(m, std::min(deadline, now + 0.02));
            if (lineState(m) != before) {
                runReadyStep(m);
                return;
            }
        }
    }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override { ++beeps; }
    void shutdown(pc::Machine&) override {}

    void when(std::function<bool()> condition, std::function<void(pc::Machine&)> act) {
        steps.push_back({std::move(condition), std::move(act)});
    }
    void keysWhen(std::function<bool()> condition, const std::vector<std::string>& names) {
        std::vector<pc::Key> keys;
        for (const std::string& n : names) keys.push_back(*pc::keyByName(n));
        when(std::move(condition), [keys](pc::Machine& m) {
            for (const pc::Key& k : keys) pc::pushKey(m, k);
        });
    }
};

// A block the trace handed to its sink, copied.
struct HandedBlock {
    std::vector<int16_t> words;
    uint64_t firstWord = 0;
    bool restart = false;
    bool wordLost = false;
    std::vector<BurstArrival> bursts;
};

// A machine with a VGA display and the given COM devices, in a directory of its own.
struct TraceRun {
    // The current directory while the run lives (the trace writes DATA.TMP there); it goes
    // after the machine has closed its ports and event log.
    testing_support::WorkDirectory work{"live"};
    const std::filesystem::path& directory = work.path;
    pc::Machine m;
    ConditionalBackend backend;
    DisplayState display;
    Settings s;
    std::vector<int16_t> block = std::vector<int16_t>(8193, -1);
    // What the trace hands beside its screen (run with `feed` true).
    std::vector<HandedBlock> handed;
    LiveSink sink{.block =
                      [this](const LiveBlock& b) {
                          handed.push_back({{b.words, b.words + b.count},
                                            b.firstWord,
                                            b.restart,
                                            b.wordLost,
                                            {b.bursts, b.bursts + b.burstCount}});
                      },
                  .status = {}};

    explicit TraceRun(const std::string& com1, const std::string& com2 = "/nonexistent/com2") {
        pc::initMachine(m, pc::Adapter::Vga, com1, com2);
        m.backend = &backend;
        display.displayType = DisplayType::Vga;
        for (int i = 0; i < 16; ++i) display.colourMap[i] = static_cast<int16_t>(i);
    }
    LiveTraceResult run(bool feed = false) {
        backend.origin = pc::elapsedSeconds();
        LiveTraceSettings trace = liveTraceSettings(s);
        LiveTraceOptions toSink{.sink = &sink};
        LiveTraceResult r =
            runLiveTrace(m, display, trace, block, feed ? toSink : LiveTraceOptions{});
        keepLiveTraceSettings(s, trace);
        return r;
    }

    // Characters of the graphics text grid on the page on view (or the hidden one).
    std::string cells(int row, int column, int count, bool shown = true) const {
        const pc::GraphicsScreen& g = m.graphics;
        const auto& page = g.textCells[shown ? g.shownPage : 1 - g.shownPage];
        std::string out;
        for (int k = 0; k < count; ++k)
            out.push_back(static_cast<char>(page.at((row - 1) * 80 + column - 1 + k)));
        return out;
    }
    // The event log, from when logEvents was called.
    void logEvents() {
        std::string reason;
        if (!pc::openEventLog(m, (directory / "events.log").string(), reason))
            throw std::runtime_error("cannot open the event log: " + reason);
    }
    std::vector<std::string> events() {
        std::ifstream in(directory / "events.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string file(const std::string& name) const {
        std::ifstream in(directory / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

}  // namespace orvex::testing_support
