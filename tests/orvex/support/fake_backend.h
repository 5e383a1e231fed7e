// A backend for unit tests: each wait hands the program the next scripted key (or runs a
// callback), and counts waits and pacing calls. A wait with nothing left to give fails the
// test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

#include "platform/backend.h"
#include "platform/input.h"
#include "platform/keys.h"

namespace pc::test {

struct FakeBackend final : Backend {
    std::deque<std::function<void(Machine&)>> onWait;
    std::function<void(Machine&)> onPace;
    int waits = 0;
    int paces = 0;

    void wait(Machine& m, double /*deadline*/) override {
        ++waits;
        if (onWait.empty()) throw std::runtime_error("the program waited with no input left");
        auto step = onWait.front();
        onWait.pop_front();
        step(m);
    }
    void pace(Machine& m, double /*seconds*/) override {
        ++paces;
        if (onPace) onPace(m);
    }
    void beep(Machine& /*m*/) override {}
    void shutdown(Machine& /*m*/) override {}

    // One wait per key name, each delivering that key.
    void keys(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            auto key = keyByName(n);
            if (!key) throw std::invalid_argument(n);
            Key k = *key;
            onWait.push_back([k](Machine& m) { pushKey(m, k); });
        }
    }
    // One wait per character of the text.
    void type(const std::string& text) {
        for (char c : text) onWait.push_back([c](Machine& m) { pushKey(m, keyForCharacter(c)); });
    }
};

}  // namespace pc::test
