#include "recorder_link.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/little_endian.h"
#include "platform/serial_port.h"
#include "recorder_port.h"

namespace orvex {
namespace {

using pc::kEsc;
// While keys are pending the front end's wait returns at once; the link then waits on the
// line alone in slices this long, letting the front end present and take events in between.
constexpr double kKeyPendingSlice = 0.05;

bool checkDevice(RecorderLink& link) {
    if (!link.error.empty()) return false;
    if (link.port == 0) {
        link.error = "port not open";
        return false;
    }
    pc::serviceSerial(*link.machine);
    link.error = pc::serialDeviceError(*link.machine, link.port);
    return link.error.empty();
}

// Sleeps until serial data, a key or the deadline; with keys already pending, until serial
// data or the deadline.
void waitLine(RecorderLink& link, double deadline) {
    pc::Machine& m = *link.machine;
    if (m.keyboard.empty()) {
        pc::waitForEventUntil(m, deadline);
        return;
    }
    const double now = pc::elapsedSeconds();
    pc::waitForEventUntil(m, now);  // presents and takes window events, returns at once
    pc::waitSerialUntil(m, std::min(deadline, now + kKeyPendingSlice));
}

// Takes the keys typed during the synchronising waits: true when Esc was among them.
bool escTyped(pc::Machine& m) {
    bool esc = false;
    while (auto key = pc::takeKey(m)) {
        if (key->ascii == kEsc) esc = true;
    }
    return esc;
}

enum class Waited { Done, Cancelled, Failed };

// Waits until the clock passes `deadline`, whatever arrives meanwhile.
Waited sleepUntil(RecorderLink& link, double deadline) {
    while (pc::elapsedSeconds() < deadline) {
        pc::waitForEventUntil(*link.machine, deadline);
        if (escTyped(*link.machine)) return Waited::Cancelled;
        if (!checkDevice(link)) return Waited::Failed;
    }
    return Waited::Done;
}

}  // namespace

bool open(RecorderLink& link, pc::Machine& m, int comPort) {
    link.machine = &m;
    link.comPort = comPort;
    link.error.clear();
    const int port = recorderPort(comPort);
    std::string reason;
    if (!pc::openSerial(m, port, recorderPortParameters(comPort), reason)) {
        link.port = 0;
        link.error = reason;
        return false;
    }
    if (pc::serialIsFifo(m, port)) {
        // The channel digit and the letters would come back as sample bytes.
        link.error = m.com[port - 1].device +
                     " is a FIFO, which cannot carry both directions of the line (use a "
                     "terminal, or a pseudo-terminal pair to test)";
        pc::closeSerial(m, port);
        link.port = 0;
        return false;
    }
    link.port = port;
    return true;
}

void close(RecorderLink& link) {
    if (link.port != 0 && link.machine != nullptr) pc::closeSerial(*link.machine, link.port);
    link.port = 0;
}

bool isOpen(const RecorderLink& link) {
    return link.port != 0;
}

bool sendDirect(RecorderLink& link, uint8_t byte) {
    if (!checkDevice(link)) return false;
    std::string reason;
    if (!pc::serialSendDirect(*link.machine, link.port, byte, reason)) {
        link.error = reason;
        return false;
    }
    return true;
}

int bytesWaiting(RecorderLink& link) {
    if (!checkDevice(link)) return 0;
    return pc::serialBytesWaiting(*link.machine, link.port);
}

void discardWaiting(RecorderLink& link) {
    const int count = bytesWaiting(link);
    uint8_t byte = 0;
    for (int k = 0; k < count; ++k) pc::serialReadByte(*link.machine, link.port, byte);
}

int16_t readSampleWord(RecorderLink& link) {
    uint8_t low = 0, high = 0;
    pc::serialReadByte(*link.machine, link.port, low);
    pc::serialReadByte(*link.machine, link.port, high);
    return pc::wordFromBytes(low, high);
}

SelectResult selectChannel(RecorderLink& link, int channel) {
    pc::Machine& m = *link.machine;
    auto failed = [&](Waited w) {
        return w == Waited::Cancelled ? SelectResult::Cancelled : SelectResult::DeviceError;
    };
    if (!sendDirect(link, static_cast<uint8_t>('0' + channel))) return SelectResult::DeviceError;

    // Whatever answers within the settle time is dropped.
    if (Waited w = sleepUntil(link, pc::elapsedSeconds() + kSettleSeconds); w != Waited::Done)
        return failed(w);
    discardWaiting(link);

    // The first byte, within the answer time. The time-out is tested before the count, so a
    // byte of the last round does not save a late answer.
    const double answerStart = pc::elapsedSeconds();
    for (;;) {
        const bool late = pc::elapsedSeconds() - answerStart > kAnswerSeconds;
        const int waiting = bytesWaiting(link);
        if (!link.error.empty()) return SelectResult::DeviceError;
        if (late) return SelectResult::NotResponding;
        if (waiting >= 1) break;
        waitLine(link, answerStart + kAnswerSeconds + 0.001);
        if (escTyped(m)) return SelectResult::Cancelled;
    }

    // A pause of the settle time marks the word boundary. A stream that never pauses is a
    // recorder that does not answer as it should.
    const double pauseStart = pc::elapsedSeconds();
    for (;;) {
        const int before = bytesWaiting(link);
        if (!link.error.empty()) return SelectResult::DeviceError;
        if (Waited w = sleepUntil(link, pc::elapsedSeconds() + kSettleSeconds); w != Waited::Done)
            return failed(w);
        if (bytesWaiting(link) == before && link.error.empty()) break;
        if (!link.error.empty()) return SelectResult::DeviceError;
        if (pc::elapsedSeconds() - pauseStart > kPauseSearchSeconds)
            return SelectResult::NotResponding;
    }
    discardWaiting(link);
    return link.error.empty() ? SelectResult::Ready : SelectResult::DeviceError;
}

BlockResult awaitBlock(RecorderLink& link, int byteCount) {
    const double start = pc::elapsedSeconds();
    for (;;) {
        const bool late = pc::elapsedSeconds() - start > kBlockSeconds;
        const int waiting = bytesWaiting(link);
        if (!link.error.empty()) {
            // A line that hung up or failed does not take back what came before: whole
            // blocks already received are still handed out, one at each call.
            if (link.port > 0) {
                const pc::SerialPort& port = link.machine->com[link.port - 1];
                if (!port.lineError.empty() &&
                    port.received.size() >= static_cast<size_t>(byteCount))
                    return BlockResult::Ready;
            }
            return BlockResult::DeviceError;
        }
        if (late) return BlockResult::TimedOut;
        if (waiting >= byteCount) return BlockResult::Ready;
        waitLine(link, start + kBlockSeconds + 0.001);
    }
}

bool lineSound(RecorderLink& link) {
    if (link.port == 0 || link.machine == nullptr) return true;
    pc::serviceSerial(*link.machine);
    const std::string& lineError = link.machine->com[link.port - 1].lineError;
    if (lineError.empty()) return true;
    link.error = lineError;
    return false;
}

}  // namespace orvex
