#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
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

bool hungUp(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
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
        if (p.fd < 0 || !p.lineError.empty() || isRegularFile(p.fd)) continue;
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
            if (p.marksFaults) {
                takeMarkedInput(p, {buffer, static_cast<size_t>(n)});
                if (!p.lineError.empty()) break;
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (p.received.size() < p.receiveCapacity) {
                    p.received.push_back(buffer[i]);
                } else {
                    p.overflowed = true;
                }
            }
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
    return true;
}

void closeSerial(Machine& m, int port) {
    SerialPort* p = portOf(m, port);
    if (p == nullptr || p->fd < 0) return;
    ::close(p->fd);
    p->fd = -1;
    p->received.clear();
    p->overflowed = false;
    p->lineError.clear();
    logEvent(m, "serial close " + portName(port));
}

void takeMarkedInput(SerialPort& p, std::span<const uint8_t> bytes) {
    auto keep = [&p](uint8_t b) {
        if (p.received.size() < p.receiveCapacity)
            p.received.push_back(b);
        else
            p.overflowed = true;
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
        if (p.fd >= 0 && p.lineError.empty() && !isRegularFile(p.fd))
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
