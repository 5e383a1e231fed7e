// Load for a SeedLink server: CLIENTS connections that each ask for a station's data in real
// time (3.1 or 4.0) and read every packet for SECONDS, on one thread with poll. Prints how many
// packets arrived and how long after its last sample each one did (the record's end time read
// with libmseed against the host clock): the latency a client sees.
//
//   seedlink_load [ADDR:]PORT CLIENTS SECONDS [--v4] [--station NET_STA]
#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wall-clock time, not steady time, because it is compared with record times, which libmseed also
// gives in microseconds since the Unix epoch.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One client's socket and the bytes it has received but not yet consumed. fd goes back to -1 when
// the connection is lost, while packets is kept for the final totals.
struct Conn {
    int fd = -1;
    std::string in;
    size_t oks = 0;  // handshake replies still awaited
    long packets = 0;
};

// Takes whole frames off the front of `in`; returns false on a frame it does not know.
bool takeFrames(Conn& c, bool v4, std::vector<double>& latencies) {
    // Replies come before data, so no frame is looked for until all of them are read. An
    // incomplete line stays in the buffer for the next call.
    while (c.oks > 0) {
        const size_t end = c.in.find("\r\n");
        if (end == std::string::npos) return true;
        if (c.in.compare(0, 2, "OK") != 0) return false;
        c.in.erase(0, end + 2);
        --c.oks;
    }
    for (;;) {
        // The 3.1 frame is fixed: 8 header bytes and a 512-byte record, 520 in all.
        size_t header = 8, length = 512;
        if (v4) {
            if (c.in.size() < 17) return true;
            if (c.in.compare(0, 2, "SE") != 0) return false;
            uint32_t payload = 0;
            // The payload length is little-endian at bytes 4 to 7, so it is built from the highest
            // byte down: 00 02 00 00 gives 512.
            for (int i = 3; i >= 0; --i) payload = payload << 8 | static_cast<uint8_t>(c.in[4 + i]);
            // Byte 16 holds the length of the station id that follows the fixed 17 bytes. For
            // XX_ORVX that is 7, so the record starts at byte 24.
            header = 17 + static_cast<uint8_t>(c.in[16]);
            length = payload;
        } else if (c.in.size() >= 2 && c.in.compare(0, 2, "SL") != 0) {
            return false;
        }
        // A frame that has only partly arrived is left untouched until more bytes are appended.
        if (c.in.size() < header + length) return true;
        MSRecord* msr = nullptr;
        // Only the header is parsed, not the samples. A payload that does not parse still counts
        // as a packet but adds no latency.
        if (msr_parse(c.in.data() + header, static_cast<int>(length), &msr, 0, 0, 0) ==
            MS_NOERROR) {
            // The time of the last sample; the difference is turned into milliseconds, so
            // 1,250,000 microseconds count as 1250. The result means something only if both hosts'
            // clocks agree.
            const hptime_t end = msr_endtime(msr);
            latencies.push_back(static_cast<double>(nowMicros() - end) / 1000.0);
            msr_free(&msr);
        }
        ++c.packets;
        c.in.erase(0, header + length);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: seedlink_load [ADDR:]PORT CLIENTS SECONDS [--v4] [--station NET_STA]\n");
        return 2;
    }
    std::string target = argv[1], address = "127.0.0.1", port = target;
    // A bare port keeps the loopback address set above.
    if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
        address = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    const int count = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    bool v4 = false;
    std::string station = "XX_ORVX";
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--v4") == 0)
            v4 = true;
        else if (std::strcmp(argv[i], "--station") == 0 && i + 1 < argc)
            station = argv[++i];
    }
    // XX_ORVX splits into XX and ORVX for 3.1, which sends the station before the network; 4.0
    // sends the joined form.
    const std::string net = station.substr(0, station.find('_'));
    const std::string sta = station.substr(station.find('_') + 1);

    std::vector<Conn> conns(static_cast<size_t>(count));
    int refused = 0;
    for (Conn& c : conns) {
        c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("seedlink_load: connect");
            return 1;
        }
        const std::string hs = v4 ? "SLPROTO 4.0\r\nSTATION " + station + "\r\nDATA\r\nEND\r\n"
                                  : "STATION " + sta + " " + net + "\r\nDATA\r\nEND\r\n";
        // One reply is awaited for each command except END, after which the data begins. The
        // commands go out in one send without waiting, and takeFrames counts the replies off
        // later.
        c.oks = v4 ? 3 : 2;
        // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would
        // end the program.
        if (::send(c.fd, hs.data(), hs.size(), MSG_NOSIGNAL) < 0) ++refused;
    }
    std::vector<double> latencies;
    std::vector<pollfd> fds(conns.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int lost = 0;
    while (std::chrono::steady_clock::now() < until) {
        // Rebuilt each round with the same indexes as conns. poll ignores negative descriptors, so
        // lost connections need not be removed.
        for (size_t i = 0; i < conns.size(); ++i) fds[i] = {conns[i].fd, POLLIN, 0};
        // The 200 ms limit lets the loop check its deadline even when no data arrives.
        if (::poll(fds.data(), fds.size(), 200) < 0) break;
        for (size_t i = 0; i < conns.size(); ++i) {
            if (conns[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[16384];
            const ssize_t n = ::recv(conns[i].fd, buf, sizeof buf, 0);
            // The order matters: bytes are appended only if recv returned some, and then parsed.
            // End of stream, an error or an unknown frame all close the connection and count it as
            // lost.
            if (n <= 0 || (conns[i].in.append(buf, static_cast<size_t>(n)),
                           !takeFrames(conns[i], v4, latencies))) {
                ::close(conns[i].fd);
                conns[i].fd = -1;
                ++lost;
            }
        }
    }
    // -1 marks that no connection has been counted yet. With zero clients it stays so, and the
    // exit code is 1.
    long total = 0, fewest = -1;
    for (const Conn& c : conns) {
        total += c.packets;
        fewest = fewest < 0 ? c.packets : std::min(fewest, c.packets);
        if (c.fd >= 0) ::close(c.fd);
    }
    std::sort(latencies.begin(), latencies.end());
    // For an even count this is the upper of the two middle values: the third of four.
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double worst = latencies.empty() ? 0 : latencies.back();
    std::printf(
        "seedlink_load: %d clients (%s), %d lost, %ld packets, at least %ld per client, latency "
        "after the last sample: median %.0f ms, max %.0f ms\n",
        count, v4 ? "4.0" : "3.1", lost + refused, total, fewest, median, worst);
    // Success needs every connection kept and at least one packet on each.
    return lost + refused == 0 && fewest > 0 ? 0 : 1;
}
