// A dial-up SeedLink 4.0 client for timing a catch-up: asks for a station's records from a
// sequence number (or ALL: the oldest the server holds) with ENDFETCH, reads every packet up to
// the server's END and prints how many records came, their bytes, the time to the first packet
// and to END. Packets are only framed while they arrive (kept in memory, about 90 MB for a day
// at 480 samples a second); the records are digested after END, so the client's own work stays
// out of the timing. With --records FILE it writes one line per record, its 64-bit FNV-1a
// digest, for comparing what two servers sent.
//
//   seedlink_fetch [ADDR:]PORT NET_STA FROM [--records FILE] [--timeout SECONDS]
//
// Prints one line: "records N bytes B first_ms F seconds S from A to Z" (A and Z the first and
// last sequence numbers received). Exit status 1 when the server refused, sent a frame it does
// not know, or did not finish within the time-out (default 300 s).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t le32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}
uint64_t le64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}
uint64_t fnv1a(const char* p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint8_t>(p[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

struct Packet {
    size_t offset;  // of the record in the buffer
    size_t length;
    uint64_t sequence;
};

int fail(const char* what) {
    std::fprintf(stderr, "seedlink_fetch: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: seedlink_fetch [ADDR:]PORT NET_STA FROM [--records FILE] [--timeout "
                     "SECONDS]\n");
        return 2;
    }
    std::string target = argv[1], address = "127.0.0.1", port = target;
    if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
        address = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    const std::string station = argv[2], from = argv[3];
    std::string recordsFile;
    double timeoutSeconds = 300;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--records") == 0)
            recordsFile = argv[i + 1];
        else if (std::strcmp(argv[i], "--timeout") == 0)
            timeoutSeconds = std::atof(argv[i + 1]);
        else
            return fail("unknown option");
    }

    // Room for a day's records, allocated before the clock starts.
    std::vector<char> buf(size_t{128} << 20);
    std::vector<Packet> packets;
    packets.reserve(1 << 20);

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto deadline = t0 + std::chrono::duration<double>(timeoutSeconds);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return fail("bad address");
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("seedlink_fetch: connect");
        return 1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string hs =
        "SLPROTO 4.0\r\nSTATION " + station + "\r\nDATA " + from + "\r\nENDFETCH\r\n";
    if (::send(fd, hs.data(), hs.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hs.size()))
        return fail("could not send the request");

    size_t filled = 0, parsed = 0;
    int oks = 3;  // SLPROTO, STATION and DATA each answer OK
    bool ended = false;
    Clock::time_point firstAt{}, endAt{};
    while (!ended) {
        if (Clock::now() >= deadline) return fail("time-out before END");
        if (buf.size() - filled < (size_t{4} << 20)) buf.resize(buf.size() * 2);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) < 0) return fail("poll failed");
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fd, buf.data() + filled, buf.size() - filled, 0);
        if (n <= 0) return fail("the server closed the connection before END");
        filled += static_cast<size_t>(n);
        for (;;) {
            const char* at = buf.data() + parsed;
            const size_t left = filled - parsed;
            if (oks > 0) {
                const void* eol = std::memchr(at, '\n', left);
                if (!eol) break;
                if (std::strncmp(at, "OK", 2) != 0) {
                    const size_t len = static_cast<const char*>(eol) - at;
                    std::fprintf(stderr, "seedlink_fetch: server said: %.*s\n",
                                 static_cast<int>(len), at);
                    return 1;
                }
                parsed += static_cast<const char*>(eol) - at + 1;
                --oks;
                continue;
            }
            if (left < 3) break;
            if (std::strncmp(at, "END", 3) == 0) {
                endAt = Clock::now();
                ended = true;
                break;
            }
            if (std::strncmp(at, "SE", 2) != 0) return fail("a frame that is not SE or END");
            if (left < 17) break;
            const size_t header = 17 + static_cast<uint8_t>(at[16]);
            const size_t length = le32(at + 4);
            if (left < header + length) break;
            if (packets.empty()) firstAt = Clock::now();
            packets.push_back({parsed + header, length, le64(at + 8)});
            parsed += header + length;
        }
    }
    ::close(fd);

    size_t bytes = 0;
    std::FILE* out = recordsFile.empty() ? nullptr : std::fopen(recordsFile.c_str(), "w");
    if (!recordsFile.empty() && !out) return fail("cannot write the records file");
    for (const Packet& p : packets) {
        bytes += p.length;
        if (out)
            std::fprintf(out, "%016llx\n",
                         static_cast<unsigned long long>(fnv1a(buf.data() + p.offset, p.length)));
    }
    if (out) std::fclose(out);
    const auto ms = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - t0).count();
    };
    std::printf("records %zu bytes %zu first_ms %.2f seconds %.4f from %llu to %llu\n",
                packets.size(), bytes, packets.empty() ? 0.0 : ms(firstAt), ms(endAt) / 1000.0,
                packets.empty() ? 0ULL : static_cast<unsigned long long>(packets.front().sequence),
                packets.empty() ? 0ULL : static_cast<unsigned long long>(packets.back().sequence));
    return packets.empty() ? 1 : 0;
}
