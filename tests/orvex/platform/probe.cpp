// A small program on the headless screen for the platform tests. Options:
//   --keys FILE  --event-log FILE  --com1 DEVICE  --adapter vga|cga|mono
// followed by steps, run in order; every result goes to the event log:
//   keys N       take N keys, waiting between polls; logs "key <ascii> <scan>" and writes the
//                character into row 1 of the text page
//   poll         one poll without waiting; logs "poll <ascii> <scan> <left> <middle> <right>"
//   wait         one wait for an event
//   mousepos     logs "mouse <x> <y>"
//   line N       readLine of at most N characters at row 5, column 10; logs "line [<text>]"
//   number N     readNumber at row 5, column 10; logs "number <value>"
//   integer N    readInteger at row 5, column 10; logs "integer <value>"
//   sleep S      waits until S seconds have passed; logs "slept"
//   graphics     switches to the 640 x 350 mode and prints "GRAPHICS" at row 2, column 3
//   open         opens COM1 with the recorder's parameters
//   send TEXT    buffered write of TEXT to COM1
//   direct C     direct write of the character C to COM1
//   receive N    waits (at most 5 s) until N bytes are waiting on COM1; logs
//                "received <bytes as text>" or "receive timeout"
//   forever      waits for ever
// When the steps are done the probe logs "done" and ends with status 7.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "frontend/headless_backend.h"
#include "platform/clock.h"
#include "platform/graphics_screen.h"
#include "platform/input.h"
#include "platform/line_editor.h"
#include "platform/machine.h"
#include "platform/serial_port.h"
#include "platform/text_screen.h"

using namespace pc;

int main(int argc, char** argv) {
    std::string keys, log, com1 = "/dev/null-missing";
    Adapter adapter = Adapter::Vga;
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keys" && i + 1 < argc) {
            keys = argv[++i];
        } else if (a == "--event-log" && i + 1 < argc) {
            log = argv[++i];
        } else if (a == "--com1" && i + 1 < argc) {
            com1 = argv[++i];
        } else if (a == "--adapter" && i + 1 < argc) {
            std::string n = argv[++i];
            adapter = n == "cga" ? Adapter::Cga : n == "mono" ? Adapter::Mono : Adapter::Vga;
        } else {
            steps.push_back(a);
        }
    }
    Machine m;
    initMachine(m, adapter, com1, "/dev/null-missing");
    std::string error;
    if (!log.empty() && !openEventLog(m, log, error)) {
        std::cerr << "probe: cannot open the event log " << log << ": " << error << "\n";
        return 1;
    }
    std::unique_ptr<Backend> backend = makeHeadlessBackend(m, keys, error);
    if (!backend) {
        std::cerr << "probe: " << error << "\n";
        return 1;
    }
    for (size_t s = 0; s < steps.size(); ++s) {
        const std::string& step = steps[s];
        auto arg = [&]() { return s + 1 < steps.size() ? steps[++s] : std::string(); };
        if (step == "keys") {
            int n = std::stoi(arg());
            for (int k = 0; k < n; ++k) {
                InputEvent e = pollInput(m, true);
                while (e.ascii == 0 && e.scan == 0) {
                    waitForEvent(m);
                    e = pollInput(m, true);
                }
                logEvent(m, "key " + std::to_string(e.ascii) + " " + std::to_string(e.scan));
                fastPrint(m, std::string(1, static_cast<char>(e.ascii ? e.ascii : '?')), 1, k + 1,
                          0x1E, 0, false);
            }
        } else if (step == "poll") {
            InputEvent e = pollInput(m, true);
            logEvent(m, "poll " + std::to_string(e.ascii) + " " + std::to_string(e.scan) + " " +
                            std::to_string(e.leftPresses) + " " + std::to_string(e.middlePresses) +
                            " " + std::to_string(e.rightPresses));
        } else if (step == "wait") {
            waitForEvent(m);
        } else if (step == "mousepos") {
            auto [x, y] = mousePixelPosition(m);
            logEvent(m, "mouse " + std::to_string(x) + " " + std::to_string(y));
        } else if (step == "line" || step == "number" || step == "integer") {
            int n = std::stoi(arg());
            locate(m, 5, 10);
            setTextColours(m, 0, 7);
            if (step == "line") {
                logEvent(m, "line [" + readLine(m, n) + "]");
            } else if (step == "number") {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", readNumber(m, n));
                logEvent(m, std::string("number ") + buf);
            } else {
                logEvent(m, "integer " + std::to_string(readInteger(m, n)));
            }
        } else if (step == "sleep") {
            double until = elapsedSeconds() + std::stod(arg());
            while (elapsedSeconds() < until) waitForEventUntil(m, until);
            logEvent(m, "slept");
        } else if (step == "graphics") {
            setGraphicsMode(m, GraphicsMode::Ega640x350);
            locate(m, 2, 3);
            printText(m, "GRAPHICS");
        } else if (step == "open") {
            if (!openSerial(m, 1, "COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0", error)) {
                std::cerr << "probe: " << error << "\n";
            }
        } else if (step == "send") {
            std::string text = arg();
            serialWrite(m, 1, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error);
        } else if (step == "direct") {
            serialSendDirect(m, 1, static_cast<uint8_t>(arg()[0]), error);
        } else if (step == "receive") {
            int n = std::stoi(arg());
            double until = elapsedSeconds() + 5.0;
            while (serialBytesWaiting(m, 1) < n && elapsedSeconds() < until) {
                waitForEventUntil(m, until);
            }
            if (serialBytesWaiting(m, 1) < n) {
                logEvent(m, "receive timeout");
            } else {
                std::string text;
                uint8_t b = 0;
                for (int i = 0; i < n && serialReadByte(m, 1, b); ++i) {
                    text.push_back(static_cast<char>(b));
                }
                logEvent(m, "received " + text);
            }
        } else if (step == "forever") {
            for (;;) waitForEvent(m);
        } else {
            std::cerr << "probe: unknown step " << step << "\n";
            return 2;
        }
    }
    logEvent(m, "done");
    endProgram(m, 7);
}
