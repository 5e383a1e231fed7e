// The program's screens run in-process: a Program set up as at start-up on an emulated PC
// whose every wait plays the next of a user's actions (keys, typed text, pointer moves,
// button presses, or a look at the screen). A wait with nothing left to play fails the test
// and presses Esc, so that a screen waiting for more cannot hang it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/text_screen.h"
#include "shell/program.h"
#include "temp_dir.h"

namespace orvex::testing_support {

struct PlayedBackend : pc::Backend {
    std::deque<std::function<void(pc::Machine&)>> actions;
    int beeps = 0;
    bool ranOut = false;
    void wait(pc::Machine& m, double) override {
        if (actions.empty()) {
            if (!ranOut) ADD_FAILURE() << "the screen waited with nothing left to play";
            ranOut = true;
            pc::pushKey(m, {27, 1});
            return;
        }
        auto action = std::move(actions.front());
        actions.pop_front();
        action(m);
    }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override { ++beeps; }
    void shutdown(pc::Machine&) override {}
};

struct ScreenFixture {
    pc::Machine m;
    PlayedBackend backend;
    Program p;

    ScreenFixture() {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        m.backend = &backend;
        p.sampleBlock.assign(kMaxSamples + 1, 0);
        p.plotSeries.assign(kMaxSamples + 1, PlotPoint{});
        for (int k = 0; k < 16; ++k) p.display.colourMap[k] = static_cast<int16_t>(k);
        p.display.snowSuppression = false;
        p.display.mousePresent = pc::mouseReset(m) != 0;
    }

    // One action per key name (each played at its own wait).
    void keys(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            auto key = pc::keyByName(n);
            if (!key) {
                ADD_FAILURE() << "no key " << n;
                continue;
            }
            pc::Key k = *key;
            backend.actions.push_back([k](pc::Machine& mm) { pc::pushKey(mm, k); });
        }
    }
    // The characters of `text` and Enter, all at one wait.
    void line(const std::string& text) {
        backend.actions.push_back([text](pc::Machine& mm) {
            for (char c : text) pc::pushKey(mm, pc::keyForCharacter(c));
            pc::pushKey(mm, {13, 28});
        });
    }
    void click(pc::MouseButton button) {
        backend.actions.push_back([button](pc::Machine& mm) { pc::mousePressed(mm, button); });
    }
    void then(std::function<void(pc::Machine&)> look) {
        backend.actions.push_back(std::move(look));
    }

    std::string cells(int row, int column, int count) const {
        std::string out;
        for (int k = 0; k < count; ++k)
            out += static_cast<char>(pc::cellCharacter(m, 0, row, column + k));
        return out;
    }
    std::string row(int r) const { return cells(r, 1, 80); }
    uint8_t attribute(int row, int column) const { return pc::cellAttribute(m, 0, row, column); }
};

}  // namespace orvex::testing_support
