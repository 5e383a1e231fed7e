/*
 * Sets up the emulated PC's state, keeps its event log and takes the program down in order. A stop
 * signal passes through answerStopRequest, which logs it, runs the stored close action and, if
 * that returns, calls endProgram. Closing the ports there still writes to the log, so the log
 * stays open until the process exits.
 */
#include "platform/machine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "platform/backend.h"
#include "platform/files.h"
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
        // Also drops the port's guard and deviceSource, so these must be set after initMachine; an
        // open descriptor would be forgotten without being closed.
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
    // Only the backend attached now receives the action; one attached later does not.
    if (m.backend != nullptr) m.backend->setCloseAction(std::move(action));
}

void answerStopRequest(Machine& m) {
    if (!stopRequested() || m.stopping) return;
    // Set before the close action runs, so that a nested call from it returns at once.
    m.stopping = true;
    logEvent(m, "stop signal " + std::to_string(stopSignal()));
    if (m.closeAction) m.closeAction();
    endProgram(m, 0);
}

void logEvent(Machine& m, const std::string& line) {
    EventLog& log = m.eventLog;
    if (log.fd < 0) return;
    const std::string text = line + '\n';
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(log.fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (!log.failed) {
            std::cerr << "orvex: cannot write the event log " << log.path << ": "
                      << std::strerror(n < 0 ? errno : EIO) << " (lines may be missing from it)\n";
            log.failed = true;
        }
        return;
    }
}

bool openEventLog(Machine& m, const std::string& path, std::string& reason) {
    // The old log closes first, so a failed open leaves none open.
    closeEventLog(m);
    int fd = -1;
    reason.clear();
    if (openForAppending(path, fd, reason) != Waited::Done) return false;
    m.eventLog.fd = fd;
    m.eventLog.path = path;
    m.eventLog.failed = false;
    return true;
}

void closeEventLog(Machine& m) {
    if (m.eventLog.fd >= 0) ::close(m.eventLog.fd);
    m.eventLog = EventLog{};
}

void endProgram(Machine& m, int status) {
    // std::exit does not unwind the stack, so the ports and their reader threads are ended here.
    for (int port = 1; port <= 2; ++port) closeSerial(m, port);
    if (m.backend != nullptr) m.backend->shutdown(m);
    std::exit(status);
}

}  // namespace pc
