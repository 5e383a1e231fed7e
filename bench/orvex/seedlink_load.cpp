// Load for a SeedLink server: CLIENTS connections that each ask for a station's data in real
// time (3.1 or 4.0) and read every packet for SECONDS, on one thread with poll. Prints how many
// packets arrived and how long after its last sample each one did (the record's end time read
// with libmseed against the host clock): the latency a client sees; and how many clients were
// served (got at least one packet). --mixed makes every other client a 4.0 one. A client the
// server refuses or drops counts as lost; the others go on. --appended-on-second times each
// record from the first whole second at or after its last sample instead: the moment
// seedlink_feed appends it, so the latency is the server's alone.
//
//   seedlink_load [ADDR:]PORT CLIENTS SECONDS [--v4 | --mixed] [--appended-on-second]
//                 [--station NET_STA]
#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

struct Conn {
    int fd = -1;
    bool v4 = false;
    std::string in;
    size_t oks = 0;  // handshake replies still awaited
    long packets = 0;
};

bool appendedOnSecond = false;

// Takes whole frames off the front of `in`; returns false on a frame it does not know.
bool takeFrames(Conn& c, std::vector<double>& latencies) {
    const bool v4 = c.v4;
    while (c.oks > 0) {
        const size_t end = c.in.find("\r\n");
        if (end == std::string::npos) return true;
        if (c.in.compare(0, 2, "OK") != 0) return false;
        c.in.erase(0, end + 2);
        --c.oks;
    }
    for (;;) {
        size_t header = 8, length = 512;
        if (v4) {
            if (c.in.size() < 17) return true;
            if (c.in.compare(0, 2, "SE") != 0) return false;
            uint32_t payload = 0;
            for (int i = 3; i >= 0; --i) payload = payload << 8 | static_cast<uint8_t>(c.in[4 + i]);
            header = 17 + static_cast<uint8_t>(c.in[16]);
            length = payload;
        } else if (c.in.size() >= 2 && c.in.compare(0, 2, "SL") != 0) {
            return false;
        }
        if (c.in.size() < header + length) return true;
        MSRecord* msr = nullptr;
        if (msr_parse(c.in.data() + header, static_cast<int>(length), &msr, 0, 0, 0) ==
            MS_NOERROR) {
            hptime_t end = msr_endtime(msr);
            // A last sample a few microseconds past a second is that second, rounded.
            if (appendedOnSecond) end = (end - 10 + 999999) / 1000000 * 1000000;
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
        std::fprintf(stderr,
                     "usage: seedlink_load [ADDR:]PORT CLIENTS SECONDS [--v4 | --mixed] "
                     "[--appended-on-second] [--station NET_STA]\n");
        return 2;
    }
    std::string target = argv[1], address = "127.0.0.1", port = target;
    if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
        address = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    const int count = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    bool v4 = false, mixed = false;
    std::string station = "XX_ORVX";
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--v4") == 0)
            v4 = true;
        else if (std::strcmp(argv[i], "--mixed") == 0)
            mixed = true;
        else if (std::strcmp(argv[i], "--appended-on-second") == 0)
            appendedOnSecond = true;
        else if (std::strcmp(argv[i], "--station") == 0 && i + 1 < argc)
            station = argv[++i];
    }
    const std::string net = station.substr(0, station.find('_'));
    const std::string sta = station.substr(station.find('_') + 1);

    // One descriptor per client: raise the soft limit when it is lower than that.
    if (rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < static_cast<rlim_t>(count) + 64) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(count) + 64);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<Conn> conns(static_cast<size_t>(count));
    int refused = 0;
    for (size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        c.v4 = v4 || (mixed && i % 2 == 1);
        c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (refused == 0) std::perror("seedlink_load: connect");
            if (c.fd >= 0) ::close(c.fd);
            c.fd = -1;
            ++refused;
            continue;
        }
        const std::string hs = c.v4 ? "SLPROTO 4.0\r\nSTATION " + station + "\r\nDATA\r\nEND\r\n"
                                    : "STATION " + sta + " " + net + "\r\nDATA\r\nEND\r\n";
        c.oks = c.v4 ? 3 : 2;
        if (::send(c.fd, hs.data(), hs.size(), MSG_NOSIGNAL) < 0) {
            ::close(c.fd);
            c.fd = -1;
            ++refused;
        }
    }
    std::vector<double> latencies;
    std::vector<pollfd> fds(conns.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int lost = 0;
    while (std::chrono::steady_clock::now() < until) {
        // A closed client's slot stays with fd -1, which poll skips.
        for (size_t i = 0; i < conns.size(); ++i) fds[i] = {conns[i].fd, POLLIN, 0};
        if (::poll(fds.data(), fds.size(), 200) < 0) break;
        for (size_t i = 0; i < conns.size(); ++i) {
            if (conns[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[16384];
            const ssize_t n = ::recv(conns[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || (conns[i].in.append(buf, static_cast<size_t>(n)),
                           !takeFrames(conns[i], latencies))) {
                ::close(conns[i].fd);
                conns[i].fd = -1;
                ++lost;
            }
        }
    }
    long total = 0, fewest = -1;
    int served = 0;
    for (const Conn& c : conns) {
        total += c.packets;
        fewest = fewest < 0 ? c.packets : std::min(fewest, c.packets);
        if (c.packets > 0) ++served;
        if (c.fd >= 0) ::close(c.fd);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto quantile = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[std::min(latencies.size() - 1,
                                                      static_cast<size_t>(q * latencies.size()))];
    };
    // Rounded up, so that the whole milliseconds printed are never below a percentile.
    const double worst = latencies.empty() ? 0 : std::ceil(latencies.back());
    const char* protocols = mixed ? "3.1 and 4.0" : (v4 ? "4.0" : "3.1");
    std::printf(
        "seedlink_load: %d clients (%s), %d lost, %ld packets, at least %ld per client, latency "
        "after the last sample: median %.2f ms, 90th percentile %.2f ms, max %.0f ms, served %d "
        "of %d\n",
        count, protocols, lost + refused, total, std::max(fewest, 0L), quantile(0.5), quantile(0.9),
        worst, served, count);
    return lost + refused == 0 && fewest > 0 ? 0 : 1;
}
