// Connecting to the station's servers in the tests: a free port, a plain HTTP client and raw
// exchanges over real sockets, and a small blocking client that reads the SeedLink server's
// replies and frames on its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvex::station::test {

// A port of 127.0.0.1 that was free a moment ago.
uint16_t freePort();
// A socket connected to 127.0.0.1:`port` (with a receive buffer of `receiveBuffer` bytes unless
// 0), or -1.
int connectTo(uint16_t port, int receiveBuffer = 0);

struct HttpReply {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};
// One request over a new connection ("GET /x HTTP/1.1" etc. is built from method and target).
HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& extraHeaders = "");
// Raw bytes in, everything the server sends until it closes (or `timeoutMs`).
std::string rawExchange(unsigned short port, const std::string& bytes, int timeoutMs = 5000);

// A blocking client with timeouts; every read gives up after `timeoutMs`.
struct TestClient {
    int fd = -1;
    std::string buffered;
    int timeoutMs = 3000;

    explicit TestClient(uint16_t port) : fd(connectTo(port)) {}
    ~TestClient() {
        if (fd >= 0) ::close(fd);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return fd >= 0; }

    void send(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void command(const std::string& line) { send(line + "\r\n"); }

    // Reads more into the buffer; false on timeout, error or end of stream.
    bool fill() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffered.append(buf, static_cast<size_t>(n));
        return true;
    }
    std::optional<std::string> take(size_t n) {
        while (buffered.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = buffered.substr(0, n);
        buffered.erase(0, n);
        return out;
    }
    // One reply line without its <cr><lf>.
    std::optional<std::string> line() {
        size_t end;
        while ((end = buffered.find("\r\n")) == std::string::npos)
            if (!fill()) return std::nullopt;
        std::string out = buffered.substr(0, end);
        buffered.erase(0, end + 2);
        return out;
    }
    // True when the server closes the connection (reads until end of stream).
    bool closedByServer() {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
};

// A 3.1 frame: "SL" + six hex digits, "SLINFO *"/"SLINFO  ", or the dial-up "END".
struct Frame3 {
    enum Kind { Data, Info, InfoLast, End } kind = Data;
    uint32_t seq = 0;
    std::string record;
};

inline std::optional<Frame3> readFrame3(TestClient& c) {
    auto head = c.take(3);
    if (!head) return std::nullopt;
    if (*head == "END") return Frame3{Frame3::End, 0, {}};
    auto rest = c.take(5);
    if (!rest) return std::nullopt;
    const std::string h = *head + *rest;
    Frame3 f;
    if (h == "SLINFO *") {
        f.kind = Frame3::Info;
    } else if (h == "SLINFO  ") {
        f.kind = Frame3::InfoLast;
    } else {
        if (h.compare(0, 2, "SL") != 0) return std::nullopt;
        for (char ch : h.substr(2)) {
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
            f.seq = f.seq * 16 + static_cast<uint32_t>(std::stoi(std::string(1, ch), nullptr, 16));
        }
    }
    auto record = c.take(512);
    if (!record) return std::nullopt;
    f.record = *record;
    return f;
}

// A 4.0 frame: "SE", format, subformat, payload length and sequence (little endian), station.
struct Frame4 {
    bool end = false;
    char format = 0, subformat = 0;
    uint64_t seq = 0;
    std::string station;
    std::string payload;
};

inline std::optional<Frame4> readFrame4(TestClient& c) {
    auto head = c.take(3);
    if (!head) return std::nullopt;
    if (*head == "END") return Frame4{true, 0, 0, 0, {}, {}};
    auto rest = c.take(14);
    if (!rest || head->compare(0, 2, "SE") != 0) return std::nullopt;
    const std::string h = *head + *rest;
    Frame4 f;
    f.format = h[2];
    f.subformat = h[3];
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(h[4 + i]);
    for (int i = 7; i >= 0; --i) f.seq = f.seq << 8 | static_cast<uint8_t>(h[8 + i]);
    const auto idLength = static_cast<uint8_t>(h[16]);
    auto id = c.take(idLength);
    auto payload = c.take(length);
    if (!id || !payload) return std::nullopt;
    f.station = *id;
    f.payload = *payload;
    return f;
}

}  // namespace orvex::station::test
