#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/stop_request.h"

namespace pc {

namespace {

constexpr double kWriteTimeoutSeconds = 2.0;  // longest wait for a full device to take bytes

SerialPort* portOf(Machine& m, int port) {
    if (port < 1 || port > 2) return nullptr;
    return &m.com[port - 1];
}

const SerialPort* portOf(const Machine& m, int port) {
    if (port < 1 || port > 2) return nullptr;
    return &m.com[port - 1];
}

struct LineSettings {
    speed_t speed = B9600;
    long bitsPerSecond = 9600;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    size_t receiveCapacity = kDefaultReceiveCapacity;
};

std::optional<speed_t> speedCode(long bits) {
    switch (bits) {
        case 75:
            return B75;
        case 110:
            return B110;
        case 150:
            return B150;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return std::nullopt;
    }
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "COMn:speed,parity,data,stop,options..." with the device name part optional; empty
// positional fields keep their defaults.
bool parseParameters(std::string_view text, LineSettings& settings, std::string& error) {
    size_t colon = text.find(':');
    std::string_view rest = colon == std::string_view::npos ? text : text.substr(colon + 1);
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string field = upperCase(rest.substr(start, comma - start));
        while (!field.empty() && field.front() == ' ') field.erase(field.begin());
        while (!field.empty() && field.back() == ' ') field.pop_back();
        fields.push_back(field);
        start = comma + 1;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.empty()) continue;
        if (i == 0) {
            auto code = allDigits(f) && f.size() < 8 ? speedCode(std::stol(f)) : std::nullopt;
            if (!code) {
                error = "unsupported speed " + f;
                return false;
            }
            settings.speed = *code;
            settings.bitsPerSecond = std::stol(f);
        } else if (i == 1) {
            if (f != "N" && f != "E" && f != "O") {
                error = "unsupported parity " + f;
                return false;
            }
            settings.parity = f[0];
        } else if (i == 2) {
            if (f.size() != 1 || f[0] < '5' || f[0] > '8') {
                error = "unsupported data bits " + f;
                return false;
            }
            settings.dataBits = f[0] - '0';
        } else if (i == 3) {
            if (f != "1" && f != "2") {
                error = "unsupported stop bits " + f;
                return false;
            }
            settings.stopBits = f[0] - '0';
        } else if (f.size() > 2 && f.compare(0, 2, "RB") == 0) {
            if (!allDigits(f.substr(2)) || f.size() > 10) {
                error = "bad receive buffer " + f;
                return false;
            }
            settings.receiveCapacity = std::stoul(f.substr(2));
        }
        // BIN, ASC, LF, RS, CDn, CSn, DSn, OPn, TBn and the like are accepted as they are.
    }
    return true;
}

bool applyLineSettings(int fd, const LineSettings& s, std::string& error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = std::string("cannot read line settings: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, s.speed);
    cfsetospeed(&tio, s.speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[s.dataBits - 5] | CLOCAL | CREAD;
    if (s.parity != 'N') tio.c_cflag |= PARENB;
    if (s.parity == 'O') tio.c_cflag |= PARODD;
    if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
    // Faults of the line (framing or parity errors, a break) are marked in the input instead
    // of passing as data bytes, so that they can be reported.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    tio.c_iflag |= PARMRK;
    if (s.parity != 'N') tio.c_iflag |= INPCK;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::string("cannot set line settings: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

void fail(Machine& m, int port, const std::string& reason, std::string& error) {
    error = reason;
    SerialPort* p = portOf(m, port);
    if (p != nullptr) p->lastError = reason;
    logEvent(m, "serial error " + portName(port) + " " + reason);
}

// Writes all bytes to the non-blocking descriptor, waiting (briefly) while the device is full.
bool writeAll(int fd, std::span<const uint8_t> bytes, std::string& reason) {
    size_t done = 0;
    const double deadline = elapsedSeconds() + kWriteTimeoutSeconds;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            reason = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        double left = deadline - elapsedSeconds();
        if (left <= 0) {
            reason = "write timed out";
            return false;
        }
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
    }
    return true;
}

// What the receive buffers hold, counting an overflow and a line error: servicing the ports
// only adds to it, so a change is news.
size_t serialState(const Machine& m) {
    size_t state = 0;
    for (const SerialPort& p : m.com)
        state += p.received.size() + (p.overflowed ? 1 : 0) + (p.lineError.empty() ? 0 : 1);
    return state;
}

// One byte's time on the line: a start bit, the data bits, the parity bit and the stop bits.
int64_t byteMicrosOf(const LineSettings& s) {
    const int bits = 1 + s.dataBits + (s.parity == 'N' ? 0 : 1) + s.stopBits;
    return std::llround(1e6 * bits / static_cast<double>(s.bitsPerSecond));
}

// What one read took off the device, with the clocks as it returned.
struct RawChunk {
    std::vector<uint8_t> bytes;
    int64_t utcMicros = 0;
    int64_t monoMicros = 0;
};

}  // namespace

// The reader of a terminal: a thread that sleeps in poll on the device and takes every byte
// off it as it comes, stamping each read with the clocks, whatever the emulated PC is busy
// with (drawing, presenting a frame). The emulated PC takes the chunks into the receive buffer
// when it services the port (serviceSerial), as it took bytes off the device before; the
// thread only moves them earlier and knows their times. It reads at most `limit` bytes ahead
// of the emulated PC; beyond that the bytes are lost as in a receiver overrun, which the
// receive buffer's overflow then reports.
struct SerialReader {
    int fd = -1;    // the port's device (the port owns it)
    int news = -1;  // eventfd: readable when the thread brought something
    int stop = -1;  // eventfd: the port asks the thread to end
    std::string device;
    size_t limit = 0;
    std::mutex mutex;
    std::vector<RawChunk> inbox;  // under `mutex`, as the rest below
    size_t inboxBytes = 0;
    bool overran = false;
    std::string lineError;  // the line hung up or failed: the thread has ended
    std::thread thread;

    ~SerialReader() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            ssize_t ignored = ::write(stop, &one, sizeof one);
            (void)ignored;
            thread.join();
        }
        if (news >= 0) ::close(news);
        if (stop >= 0) ::close(stop);
    }

    void tell() const {
        const uint64_t one = 1;
        ssize_t ignored = ::write(news, &one, sizeof one);
        (void)ignored;
    }

    void fail(const std::string& reason) {
        {
            std::lock_guard lock(mutex);
            lineError = reason;
        }
        tell();
    }

    void run() {
        std::vector<uint8_t> buffer(4096);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                fail(device + ": line failed (" + std::strerror(errno) + ")");
                return;
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            const int64_t mono = monotonicMicros();
            const int64_t utc = utcMicros();
            if (n > 0) {
                {
                    std::lock_guard lock(mutex);
                    if (inboxBytes + static_cast<size_t>(n) > limit) {
                        overran = true;
                    } else {
                        inbox.push_back({{buffer.begin(), buffer.begin() + n}, utc, mono});
                        inboxBytes += static_cast<size_t>(n);
                    }
                }
                tell();
                continue;
            }
            // As in serviceSerial: a hung-up raw terminal reads as 0 bytes with the hang-up in
            // poll; EIO, ENXIO or ENODEV mean the line or its device has gone.
            if (n == 0) {
                if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    fail(device + ": line hung up");
                    return;
                }
                continue;
            }
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            const bool gone = errno == EIO || errno == ENXIO || errno == ENODEV;
            fail(device + (gone ? ": line hung up (" : ": line failed (") + std::strerror(errno) +
                 ")");
            return;
        }
    }
};

namespace {

// Starts the reader of the open terminal; null when the system refuses a thread or an event
// descriptor, and the port then reads the device itself when it is serviced.
std::shared_ptr<SerialReader> startReader(const SerialPort& p) {
    auto reader = std::make_shared<SerialReader>();
    reader->fd = p.fd;
    reader->device = p.device;
    reader->limit = p.receiveCapacity + (64u << 10);
    reader->news = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    reader->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (reader->news < 0 || reader->stop < 0) return nullptr;
    // The thread takes no signal: stop signals belong to the emulated PC's thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        SerialReader* r = reader.get();
        reader->thread = std::thread([r] { r->run(); });
    } catch (const std::system_error&) {
        reader.reset();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return reader;
}

// Notes one read's bytes in the receive buffer (marked input for a terminal that marks faults)
// with its chunk: what the buffer kept of them, its times, its lead and the silence before it.
void takeChunk(SerialPort& p, std::span<const uint8_t> bytes, int64_t utc, int64_t mono) {
    const uint64_t before = p.receivedTotal;
    if (p.marksFaults) {
        takeMarkedInput(p, bytes);
    } else {
        for (uint8_t b : bytes) {
            if (p.received.size() < p.receiveCapacity) {
                p.received.push_back(b);
                ++p.receivedTotal;
            } else {
                p.overflowed = true;
            }
        }
    }
    const auto count = static_cast<int64_t>(p.receivedTotal - before);
    const int64_t since = std::max<int64_t>(0, mono - p.lastReadMicros);
    p.lastReadMicros = std::max(p.lastReadMicros, mono);
    if (count == 0) return;
    SerialChunk c;
    c.first = before;
    c.count = static_cast<size_t>(count);
    c.utcMicros = utc;
    c.monoMicros = mono;
    c.leadMicros = std::min(since, (count - 1) * p.byteMicros);
    c.quietMicros = std::max<int64_t>(0, since - count * p.byteMicros);
    p.chunks.push_back(c);
}

// Moves what the reader brought into the receive buffer, then its line error.
void takeFromReader(SerialPort& p) {
    SerialReader& r = *p.reader;
    uint64_t drained = 0;
    ssize_t ignored = ::read(r.news, &drained, sizeof drained);
    (void)ignored;
    std::vector<RawChunk> chunks;
    bool overran = false;
    std::string lineError;
    {
        std::lock_guard lock(r.mutex);
        chunks.swap(r.inbox);
        r.inboxBytes = 0;
        overran = r.overran;
        lineError = r.lineError;
    }
    for (const RawChunk& c : chunks) {
        takeChunk(p, c.bytes, c.utcMicros, c.monoMicros);
        if (!p.lineError.empty()) return;  // a fault marked in the input
    }
    if (overran) p.overflowed = true;
    if (!lineError.empty()) p.lineError = lineError;
}

bool hungUp(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Unix 98 pseudo-terminals, the terminal side (/dev/pts/N).
bool isPseudoTerminal(dev_t number) {
    return major(number) >= 136 && major(number) <= 143;
}

// What the open descriptor leads to, by name.
std::string openedPath(int fd) {
    std::array<char, 4096> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string("?");
}

// Takes the terminal just opened on `fd` for the port's device, unless the device led to a
// pseudo-terminal before and now leads to another one: its recorder has gone and the number
// may have been given to another program, whose recorder's bytes must not be taken. A real
// serial device that comes back under the name (a USB adapter plugged in again) is taken.
bool takeTerminal(SerialPort& p, int fd, std::string& reason) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return true;
    OpenedTerminal now{p.device,
                       openedPath(fd),
                       static_cast<uint64_t>(st.st_rdev),
                       static_cast<int64_t>(st.st_ctim.tv_sec),
                       static_cast<int64_t>(st.st_ctim.tv_nsec),
                       isPseudoTerminal(st.st_rdev)};
    const OpenedTerminal& before = p.opened;
    const bool other = now.number != before.number || now.madeSeconds != before.madeSeconds ||
                       now.madeNanoseconds != before.madeNanoseconds;
    if (before.device == p.device && before.pseudo && now.pseudo && other) {
        reason = p.device +
                 (now.path == before.path
                      ? " leads to " + now.path + " again, but a new one: the pseudo-terminal"
                      : " now leads to " + now.path + ", no longer to " + before.path +
                            ": the pseudo-terminal") +
                 " it led to has gone, and another may belong to another program's recorder; "
                 "not used (start orvex again to take it)";
        return false;
    }
    p.opened = now;
    return true;
}

bool isRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string portName(int port) {
    return port == 2 ? "COM2" : "COM1";
}

bool openSerial(Machine& m, int port, std::string_view parameters, std::string& error) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr) {
        error = "no such port";
        return false;
    }
    if (p->fd >= 0) closeSerial(m, port);
    LineSettings settings;
    std::string reason;
    if (!parseParameters(parameters, settings, reason)) {
        fail(m, port, reason, error);
        return false;
    }
    if (p->guard && !p->guard(*p, reason)) {
        fail(m, port, reason, error);
        return false;
    }
    int fd = ::open(p->device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(m, port, "cannot open " + p->device + ": " + std::strerror(errno), error);
        return false;
    }
    if (p->guard) {
        const std::string opened = p->device;
        if (!p->guard(*p, reason) || p->device != opened) {
            ::close(fd);
            fail(m, port, reason.empty() ? p->device + " changed while it opened" : reason, error);
            return false;
        }
    }
    if (!takeTerminal(*p, fd, reason)) {
        ::close(fd);
        fail(m, port, reason, error);
        return false;
    }
    if (isRegularFile(fd)) {
        // A plain file records what is sent: later writes go to its end.
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_APPEND);
    } else if (isatty(fd)) {
        if (!applyLineSettings(fd, settings, reason)) {
            ::close(fd);
            fail(m, port, p->device + ": " + reason, error);
            return false;
        }
        // The receive buffer starts empty at every opening, as the port's own buffer does:
        // what the line brought while the port was closed is not taken for new data.
        tcflush(fd, TCIFLUSH);
    }
    p->fd = fd;
    p->terminal = isatty(fd) == 1;
    p->marksFaults = p->terminal;
    p->markState = 0;
    p->parameters = std::string(parameters);
    p->received.clear();
    p->receiveCapacity = settings.receiveCapacity;
    p->overflowed = false;
    p->lineError.clear();
    p->lastError.clear();
    p->chunks.clear();
    p->receivedTotal = 0;
    p->takenTotal = 0;
    p->lastReadMicros = monotonicMicros();
    p->byteMicros = byteMicrosOf(settings);
    if (p->terminal) p->reader = startReader(*p);
    logEvent(m, "serial open " + portName(port) + " " + p->parameters);
    return true;
}

bool serialIsOpen(const Machine& m, int port) {
    const SerialPort* p = portOf(m, port);
    return p != nullptr && p->fd >= 0;
}

bool serialWrite(Machine& m, int port, std::span<const uint8_t> bytes, std::string& error) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr || p->fd < 0) {
        error = "port not open";
        return false;
    }
    logEvent(m, "serial send " + portName(port) + " " + hexBytes(bytes));
    std::string reason;
    if (!writeAll(p->fd, bytes, reason)) {
        fail(m, port, reason, error);
        return false;
    }
    return true;
}

bool serialSendDirect(Machine& m, int port, uint8_t byte, std::string& error) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr || p->fd < 0) {
        error = "port not open";
        return false;
    }
    // Output is never queued on our side, so writing now puts the byte ahead of anything later.
    logEvent(m, "serial direct " + portName(port) + " " + hexBytes({&byte, 1}));
    std::string reason;
    if (!writeAll(p->fd, {&byte, 1}, reason)) {
        fail(m, port, reason, error);
        return false;
    }
    return true;
}

void serviceSerial(Machine& m) {
    for (SerialPort& p : m.com) {
        if (p.fd < 0 || !p.lineError.empty()) continue;
        if (p.reader) {
            takeFromReader(p);
            continue;
        }
        if (isRegularFile(p.fd)) continue;
        const bool terminal = p.terminal;
        uint8_t buffer[4096];
        // A device that never runs dry (or a sender faster than us) must not keep us here:
        // one call takes at most the free room plus one buffer (enough to see an overflow).
        size_t budget =
            p.receiveCapacity - std::min(p.received.size(), p.receiveCapacity) + sizeof buffer;
        while (budget > 0) {
            ssize_t n = ::read(p.fd, buffer, std::min(sizeof buffer, budget));
            if (n < 0 && errno == EINTR) continue;
            // A raw terminal without data reads as 0 bytes, and so does one that was hung up
            // (a USB adapter pulled out): the hang-up shows in poll. EIO, ENXIO or ENODEV mean
            // the line or its device has gone. A FIFO without a writer also reads as end of
            // file, but may get one later: it is left alone.
            if (n == 0 && terminal && hungUp(p.fd)) {
                p.lineError = p.device + ": line hung up";
                break;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                const bool gone = errno == EIO || errno == ENXIO || errno == ENODEV;
                p.lineError = p.device + (gone ? ": line hung up (" : ": line failed (") +
                              std::strerror(errno) + ")";
                break;
            }
            if (n <= 0) break;
            budget -= static_cast<size_t>(n);
            takeChunk(p, {buffer, static_cast<size_t>(n)}, utcMicros(), monotonicMicros());
            if (!p.lineError.empty()) break;
        }
    }
}

int serialBytesWaiting(Machine& m, int port) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr || p->fd < 0) return 0;
    serviceSerial(m);
    return static_cast<int>(p->received.size());
}

bool serialReadByte(Machine& m, int port, uint8_t& byte) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr || p->received.empty()) return false;
    byte = p->received.front();
    p->received.pop_front();
    ++p->takenTotal;
    while (!p->chunks.empty() && p->chunks.front().first + p->chunks.front().count <= p->takenTotal)
        p->chunks.pop_front();
    return true;
}

void closeSerial(Machine& m, int port) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr || p->fd < 0) return;
    p->reader.reset();  // the thread ends before its descriptor closes
    ::close(p->fd);
    p->fd = -1;
    p->received.clear();
    p->chunks.clear();
    p->overflowed = false;
    p->lineError.clear();
    logEvent(m, "serial close " + portName(port));
}

void takeMarkedInput(SerialPort& p, std::span<const uint8_t> bytes) {
    auto keep = [&p](uint8_t b) {
        if (p.received.size() < p.receiveCapacity) {
            p.received.push_back(b);
            ++p.receivedTotal;
        } else {
            p.overflowed = true;
        }
    };
    if (!p.lineError.empty()) return;
    for (uint8_t b : bytes) {
        if (p.markState == 0) {
            if (b == 0xFF)
                p.markState = 1;
            else
                keep(b);
        } else if (p.markState == 1) {
            if (b == 0x00) {
                p.markState = 2;
            } else {
                keep(0xFF);
                if (b != 0xFF) keep(b);  // not a mark after all: both bytes are data
                p.markState = 0;
            }
        } else {
            // Nothing after a fault is trusted: the port is unusable until it is reopened.
            p.markState = 0;
            p.lineError = p.device + ": line fault (framing or parity error, or a break)";
            return;
        }
    }
}

std::string serialDeviceError(const Machine& m, int port) {
    const SerialPort* p = portOf(m, port);
    if (p == nullptr || p->fd < 0) return {};
    if (!p->lineError.empty()) return p->lineError;
    if (p->overflowed) {
        return p->device + ": receive buffer of " + std::to_string(p->receiveCapacity) +
               " bytes overflowed";
    }
    return {};
}

bool takeSerialNews(Machine& m) {
    const size_t before = serialState(m);
    serviceSerial(m);
    return serialState(m) != before;
}

bool waitSerialNews(Machine& m, double deadline) {
    std::vector<pollfd> fds;
    for (const SerialPort& p : m.com) {
        if (p.fd < 0 || !p.lineError.empty()) continue;
        // A terminal's reader tells of what it took; other devices are watched themselves.
        if (p.reader)
            fds.push_back({p.reader->news, POLLIN, 0});
        else if (!isRegularFile(p.fd))
            fds.push_back({p.fd, POLLIN, 0});
    }
    if (stopWakeDescriptor() >= 0) fds.push_back({stopWakeDescriptor(), POLLIN, 0});
    for (;;) {
        if (stopRequested()) return true;  // the program answers it at once
        const double left = deadline - elapsedSeconds();
        if (!(left > 0)) return false;
        const int timeout = left > 3600 ? 3600 * 1000 : static_cast<int>(std::ceil(left * 1000));
        const int n = ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), timeout);
        if (n <= 0) continue;  // timed out (the loop head checks the clock) or interrupted
        if (takeSerialNews(m)) return true;
        // A descriptor that hangs up without news (a FIFO whose writer has gone) keeps saying
        // so: it is left out for the rest of this wait, so that it cannot make it spin.
        std::erase_if(
            fds, [](const pollfd& p) { return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; });
    }
}

void waitSerialUntil(Machine& m, double deadline) {
    // Devices that cannot be waited on (plain files) are read once the time is up.
    if (!waitSerialNews(m, deadline)) serviceSerial(m);
}

int serialDescriptor(const Machine& m, int port) {
    const SerialPort* p = portOf(m, port);
    return p == nullptr ? -1 : p->fd;
}

std::string serialDeviceSource(const Machine& m, int port) {
    const SerialPort* p = portOf(m, port);
    if (p != nullptr && !p->deviceSource.empty()) return p->deviceSource;
    return port == 2 ? "--com2" : "--com1";
}

bool serialIsFifo(const Machine& m, int port) {
    const SerialPort* p = portOf(m, port);
    struct stat st {};
    return p != nullptr && p->fd >= 0 && fstat(p->fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace pc
