#include "recorder_link.h"

#include <algorithm>
#include <iostream>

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

// The chunk came after a pause in the line: its first byte begins a burst.
bool beginsBurst(const pc::SerialChunk& c) {
    return c.quietMicros > kBurstPauseMicros;
}

// Notes the bursts that begin in the chunks received since the last look, and forgets those
// already passed.
void noteBursts(RecorderLink& link) {
    const pc::SerialPort& p = link.machine->com[link.port - 1];
    size_t k = p.chunks.size();
    while (k > 0 && p.chunks[k - 1].first >= link.scanned) --k;
    for (; k < p.chunks.size(); ++k) {
        const pc::SerialChunk& c = p.chunks[k];
        if (beginsBurst(c)) {
            link.starts.push_back({.position = c.first,
                                   .utcMicros = c.utcMicros - c.leadMicros,
                                   .monoMicros = c.monoMicros - c.leadMicros});
        }
        link.scanned = c.first + c.count;
    }
    while (!link.starts.empty() && link.starts.front().position < p.takenTotal)
        link.starts.pop_front();
}

// The first burst that begins after the next byte to read, or null while none has come.
const BurstStart* nextBurst(const RecorderLink& link) {
    const uint64_t position = link.machine->com[link.port - 1].takenTotal;
    for (const BurstStart& b : link.starts)
        if (b.position > position) return &b;
    return nullptr;
}

// The burst that begins with the next byte to read, or null.
const BurstStart* burstHere(const RecorderLink& link) {
    const uint64_t position = link.machine->com[link.port - 1].takenTotal;
    return !link.starts.empty() && link.starts.front().position == position ? &link.starts.front()
                                                                            : nullptr;
}

// Words the receive buffer holds for readWord: up to each burst that begins within it, the
// words of the stretch before (none when that stretch is odd: readWord drops it), then the
// whole words after the last.
int wordsIn(RecorderLink& link) {
    noteBursts(link);
    const pc::SerialPort& p = link.machine->com[link.port - 1];
    uint64_t position = p.takenTotal;
    uint64_t words = 0;
    for (const BurstStart& b : link.starts) {
        if (b.position <= position) continue;
        const uint64_t stretch = b.position - position;
        if (stretch % 2 == 0) words += stretch / 2;
        position = b.position;
    }
    words += (p.receivedTotal - position) / 2;
    return static_cast<int>(std::min<uint64_t>(words, INT32_MAX));
}

// The unread `count` bytes of a burst of odd length, which lost (or gained) a byte where
// nothing tells: dropped, so that the next word is the first of the next burst. The words are
// counted as lost on the assumption that one byte went missing.
void dropOddBurst(RecorderLink& link, uint64_t count) {
    pc::Machine& m = *link.machine;
    uint8_t byte = 0;
    for (uint64_t k = 0; k < count; ++k) pc::serialReadByte(m, link.port, byte);
    const uint64_t lost = (count + 1) / 2;
    const std::string line = "live trace lost words " + std::to_string(link.nextWord) + " to " +
                             std::to_string(link.nextWord + lost - 1) +
                             ": a burst of odd length (a byte lost or added on the line), " +
                             std::to_string(count) +
                             " bytes dropped; the words go on from the next burst";
    pc::logEvent(m, line);
    std::cerr << "orvex: " << line << "\n";
    link.nextWord += lost;
}

// The word boundary is the next byte to read: the stream's words count from here.
void startWords(RecorderLink& link) {
    link.nextWord = 0;
    link.bursts.clear();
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
    link.starts.clear();
    link.scanned = 0;
    startWords(link);
    const int port = recorderPort(comPort);
    std::string reason;
    if (!pc::openSerial(m, port, recorderPortParameters(comPort), reason)) {
        link.port = 0;
        link.error = reason;
        return false;
    }
    link.port = port;
    if (pc::serialIsFifo(m, port)) {
        // The channel digit and the letters would come back as sample bytes. The port stays
        // open until close(), so that the refusal is told before the port closes, as every
        // device error is.
        link.error = m.com[port - 1].device +
                     " is a FIFO, which cannot carry both directions of the line (use a "
                     "terminal, or a pseudo-terminal pair to test)";
        return false;
    }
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

int wordsWaiting(RecorderLink& link) {
    if (!checkDevice(link)) return 0;
    return wordsIn(link);
}

bool readWord(RecorderLink& link, int16_t& word, uint64_t& index) {
    if (link.port == 0 || link.machine == nullptr) return false;
    const pc::SerialPort& p = link.machine->com[link.port - 1];
    noteBursts(link);
    for (const BurstStart* next = nextBurst(link);
         next != nullptr && (next->position - p.takenTotal) % 2 != 0; next = nextBurst(link)) {
        dropOddBurst(link, next->position - p.takenTotal);
        noteBursts(link);
    }
    if (p.received.size() < 2) return false;
    if (const BurstStart* b = burstHere(link)) {
        link.bursts.push_back(
            {.firstWord = link.nextWord, .utcMicros = b->utcMicros, .monoMicros = b->monoMicros});
    }
    uint8_t low = 0, high = 0;
    pc::serialReadByte(*link.machine, link.port, low);
    pc::serialReadByte(*link.machine, link.port, high);
    word = pc::wordFromBytes(low, high);
    index = link.nextWord++;
    return true;
}

std::vector<BurstArrival> takeBursts(RecorderLink& link) {
    std::vector<BurstArrival> taken;
    taken.swap(link.bursts);
    return taken;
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
        if (pc::elapsedSeconds() - pauseStart > kPauseSearchSeconds) {
            // Every burst begins with a whole word: a stream that began after a silence and
            // has not paused since (a recorder filling the line) is read from its start.
            noteBursts(link);
            if (burstHere(link) == nullptr) return SelectResult::NoPause;
            startWords(link);
            return SelectResult::Ready;
        }
    }
    discardWaiting(link);
    startWords(link);
    return link.error.empty() ? SelectResult::Ready : SelectResult::DeviceError;
}

BlockResult awaitBlock(RecorderLink& link, int wordCount) {
    const double start = pc::elapsedSeconds();
    for (;;) {
        const bool late = pc::elapsedSeconds() - start > kBlockSeconds;
        const int waiting = wordsWaiting(link);
        if (!link.error.empty()) {
            // A line that hung up or failed does not take back what came before: whole
            // blocks already received are still handed out, one at each call.
            if (link.port > 0) {
                const pc::SerialPort& port = link.machine->com[link.port - 1];
                if (!port.lineError.empty() && wordsIn(link) >= wordCount)
                    return BlockResult::Ready;
            }
            return BlockResult::DeviceError;
        }
        if (late) return BlockResult::TimedOut;
        if (waiting >= wordCount) return BlockResult::Ready;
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
