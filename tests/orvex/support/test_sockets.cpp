/*
 * Plain blocking IPv4 sockets on the loopback address, built in layers: httpRequest writes the
 * request text and parses the reply, rawExchange carries the bytes, and connectTo opens the
 * connection. Failures come back as values: -1, an empty string or status 0.
 */
#include "test_sockets.h"

namespace orvex::station::test {

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, which lets the kernel choose a free one; getsockname then tells which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

int connectTo(uint16_t port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because TCP settles its window scaling in the handshake.
    if (receiveBuffer)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string rawExchange(unsigned short port, const std::string& bytes, int timeoutMs) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, a server that has closed the connection would end the test process
        // with SIGPIPE. After a failed send the reply is still read.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string out;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    // The timeout bounds each wait for data, not the whole exchange.
    while (::poll(&p, 1, timeoutMs) > 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body, const std::string& extraHeaders) {
    // rawExchange reads until the server closes, so the request asks for that. Each line in
    // `extraHeaders` must bring its own "\r\n".
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Connection: close\r\n" + extraHeaders;
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    const std::string raw = rawExchange(port, request, 20000);
    HttpReply reply;
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    // `end` is where the last header line stops, so the step past it ends the loop.
    while (pos < end) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // When a name is repeated, the last value stays.
        reply.headers[name] = value;
        pos = eol + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

}  // namespace orvex::station::test
