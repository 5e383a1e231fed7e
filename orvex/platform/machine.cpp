/*
 * Puts the emulated PC into its start-up state, writes its event log and ends the program. A stop
 * signal first runs the stored close action, then leaves through endProgram.
 */
#include "platform/machine.h"

#include <cstdlib>
#include <utility>

#include "platform/backend.h"
#include "platform/input.h"
#include "platform/serial_port.h"
#include "platform/stop_request.h"
#include "platform/text_screen.h"

namespace pc {

void initMachine(Machine& m, Adapter adapter, const std::string& com1Device,
                 const std::string& com2Device) {
    m.adapter = adapter;
    m.keyboard.clear();
    m.mouse = MouseDriver{};
    for (int i = 0; i < 2; ++i) {
        SerialPort& port = m.com[i];
        // A fresh port has no guard and no deviceSource, so both must be set after this call.
        port = SerialPort{};
        port.name = portName(i + 1);
    }
    m.com[0].device = com1Device;
    m.com[1].device = com2Device;
    m.graphics = GraphicsScreen{};
    setTextMode(m);
    mouseReset(m);
    m.videoDirty = true;
}

bool hasViewer(const Machine& m) {
    return m.backend != nullptr && m.backend->hasViewer();
}

void setCloseAction(Machine& m, std::function<void()> action) {
    m.closeAction = action;
    if (m.backend != nullptr) m.backend->setCloseAction(std::move(action));
}

void answerStopRequest(Machine& m) {
    if (!stopRequested() || m.stopping) return;
    // Set before the close action runs, so that a call back into here from that action returns at
    // once.
    m.stopping = true;
    logEvent(m, "stop signal " + std::to_string(stopSignal()));
    if (m.closeAction) m.closeAction();
    endProgram(m, 0);
}

void logEvent(Machine& m, const std::string& line) {
    if (!m.eventLog.is_open()) return;
    m.eventLog << line << '\n';
    m.eventLog.flush();
}

void endProgram(Machine& m, int status) {
    // Closing a port writes a log line, so the ports go before the final flush.
    for (int port = 1; port <= 2; ++port) closeSerial(m, port);
    if (m.eventLog.is_open()) m.eventLog.flush();
    if (m.backend != nullptr) m.backend->shutdown(m);
    std::exit(status);
}

}  // namespace pc
