// The headless screen: no window, input from a key script, pictures and dumps on request.
//
// A script line is taken only while the program waits with an empty keyboard buffer. One wait
// runs lines until a line gives the program input or sets a script pause (`wait`); during a
// pause the program's waits just sleep (waking for serial data). When the program waits after
// the last line, it ends with status 0.
#include "frontend/headless_backend.h"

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
#include "platform/files.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"
#include "platform/serial_port.h"

namespace pc {

namespace {

// Far more than any script a person writes; a FIFO that never ends is cut off there.
constexpr size_t kMaxScriptBytes = 16 << 20;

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
                if (waitSerialNews(m, until)) return;
                if (deadline <= pauseUntil) return;
                continue;  // the pause is over: go on with the script
            }
            if (runOn) {
                waitSerialNews(m, deadline);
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
        // A FIFO is read as its writer sends; a stop signal while it waits ends the program.
        std::string text, reason;
        const Waited read = readWholeFile(scriptPath, kMaxScriptBytes, text, reason);
        if (read != Waited::Done) {
            error = "cannot read the key script " + scriptPath +
                    (read == Waited::Stopped ? " (stopped)" : ": " + reason);
            return nullptr;
        }
        if (!parseScript(text, backend->script, reason)) {
            error = scriptPath + " " + reason;
            return nullptr;
        }
    }
    m.backend = backend.get();
    return backend;
}

}  // namespace pc
