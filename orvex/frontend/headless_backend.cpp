// The headless screen: no window, input from a key script, pictures and dumps on request.
//
// A script line is taken only while the program waits with an empty keyboard buffer. One wait
// runs lines until a line gives the program input or sets a script pause (`wait`); during a
// pause the program's waits just sleep (waking for serial data). When the program waits after
// the last line, it ends with status 0.
#include "frontend/headless_backend.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include "frontend/dumps.h"
#include "frontend/render.h"
#include "frontend/script.h"
#include "platform/clock.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"
#include "platform/serial_port.h"
#include "platform/stop_request.h"

namespace pc {

namespace {

bool isPollable(int fd) {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

// What the receive buffers hold, to tell whether servicing the ports brought news.
size_t receivedState(const Machine& m) {
    size_t state = 0;
    for (const SerialPort& p : m.com)
        state += p.received.size() + (p.overflowed ? 1 : 0) + (p.lineError.empty() ? 0 : 1);
    return state;
}

// Sleeps until `until` on the elapsed clock; true when serial data arrived first (it has
// been moved into the receive buffers) or a stop signal came. Descriptors that hang up, or report
// input that gives no bytes (a line whose other end has gone), are left out for the rest of the
// sleep so that a closed line cannot make it spin.
bool sleepUntil(Machine& m, double until) {
    std::vector<pollfd> fds;
    for (int port = 1; port <= 2; ++port) {
        int fd = serialDescriptor(m, port);
        if (isPollable(fd)) fds.push_back({fd, POLLIN, 0});
    }
    if (stopWakeDescriptor() >= 0) fds.push_back({stopWakeDescriptor(), POLLIN, 0});
    for (;;) {
        if (stopRequested()) return true;
        double left = until - elapsedSeconds();
        if (!(left > 0)) return false;
        int timeout = left > 3600 ? 3600 * 1000 : static_cast<int>(std::ceil(left * 1000));
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n <= 0) continue;  // timed out (the loop head checks the clock) or interrupted
        bool data = false;
        for (pollfd& p : fds) {
            // A hang-up is news too: servicing the port records it.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) data = true;
        }
        if (data) {
            const size_t before = receivedState(m);
            serviceSerial(m);
            if (receivedState(m) != before) return true;
        }
        std::erase_if(fds, [](const pollfd& p) { return p.revents != 0; });
    }
}

struct HeadlessBackend final : Backend {
    std::vector<ScriptCommand> script;
    size_t next = 0;
    double pauseUntil = -std::numeric_limits<double>::infinity();
    bool runOn = false;  // no script: the program runs until a signal ends it

    void wait(Machine& m, double deadline) override {
        m.videoDirty = false;
        serviceSerial(m);
        if (!m.keyboard.empty()) return;
        for (;;) {
            const double now = elapsedSeconds();
            if (pauseUntil > now) {
                const double until = std::min(deadline, pauseUntil);
                if (sleepUntil(m, until)) return;
                if (deadline <= pauseUntil) return;
                continue;  // the pause is over: go on with the script
            }
            if (runOn) {
                sleepUntil(m, deadline);
                return;
            }
            if (next >= script.size()) endProgram(m, 0);
            while (next < script.size()) {
                const ScriptCommand& c = script[next++];
                run(m, c);
                if (givesInput(c)) return;
                if (c.kind == ScriptCommand::Kind::Wait) {
                    pauseUntil = elapsedSeconds() + c.seconds;
                    break;
                }
            }
        }
    }

    void run(Machine& m, const ScriptCommand& c) {
        using K = ScriptCommand::Kind;
        std::string error;
        switch (c.kind) {
            case K::Key:
            case K::Type:
                for (const Key& k : c.keys) pushKey(m, k);
                break;
            case K::Mouse:
                mouseMoved(m, c.x, c.y);
                break;
            case K::Click:
                mousePressed(m, c.button);
                break;
            case K::Wait:
                break;
            case K::Shot: {
                Frame frame;
                renderFrame(m, frame);
                if (!writePng(frame, c.file, error)) report(c, error);
                break;
            }
            case K::Text:
                if (!writeDumpFile(c.file, textDump(m), error)) report(c, error);
                break;
            case K::Attrs:
                if (inGraphicsMode(m)) {
                    std::cerr << "orvex: script line " << c.lineNumber
                              << ": a graphics mode has no attributes, " << c.file
                              << " left empty\n";
                }
                if (!writeDumpFile(c.file, attrsDump(m), error)) report(c, error);
                break;
            case K::Quit:
                endProgram(m, 0);
        }
    }

    static void report(const ScriptCommand& c, const std::string& error) {
        std::cerr << "orvex: script line " << c.lineNumber << ": " << error << "\n";
    }

    void pace(Machine& m, double /*seconds*/) override { m.videoDirty = false; }
    void beep(Machine& /*m*/) override {}
    void shutdown(Machine& /*m*/) override {}
    bool hasViewer() const override { return false; }
};

}  // namespace

std::unique_ptr<Backend> makeHeadlessBackend(Machine& m, const std::string& scriptPath,
                                             std::string& error, bool runWithoutScript) {
    auto backend = std::make_unique<HeadlessBackend>();
    backend->runOn = runWithoutScript && scriptPath.empty();
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath, std::ios::binary);
        if (!in) {
            error = "cannot read the key script " + scriptPath;
            return nullptr;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string reason;
        if (!parseScript(text, backend->script, reason)) {
            error = scriptPath + " " + reason;
            return nullptr;
        }
    }
    m.backend = backend.get();
    return backend;
}

}  // namespace pc
