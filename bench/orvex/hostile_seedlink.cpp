// Hostile clients for a running SeedLink server, and the checks of what they leave behind.
//
//   orvex_hostile_seedlink run HOST PORT SECONDS
//       For SECONDS, at once: clients in data transfer that flood INFO; rounds of clients that
//       ask for a station the server does not have, then END (each must be told and closed);
//       dial-ups past a refused STATION and past a 17th (each must end with END); clients that
//       ask for a day and read nothing, then reset; random mutations of 3.1 and 4.0 command
//       scripts, sent in random pieces and left in random ways. Meanwhile a newcomer's HELLO
//       every half second (how long it waits) and a live 4.0 client (its records' sequence
//       and their latency after their last sample). Prints the figures; exit status 1 when an
//       expectation failed.
//   orvex_hostile_seedlink acquiring HOST PORT
//       Whether a new client gets a record newer than its request within 20 s (status 0).
//   orvex_hostile_seedlink gaps FROM_MICROS FILE...
//       Reads miniSEED files with libmseed and reports, per stream, the records from
//       FROM_MICROS on and every gap or overlap between consecutive ones (more than half a
//       sample off where the previous record ends); status 1 when there is one.
#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string gHost;
uint16_t gPort = 0;
std::atomic<bool> gStop{false};

// ---- a client socket ---------------------------------------------------------------------------

struct Conn {
    int fd = -1;
    std::string in;

    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() { close(); }

    bool open(int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(gPort);
        ::inet_pton(AF_INET, gHost.c_str(), &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close();
            return false;
        }
        return true;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Closes with a reset instead of a goodbye.
    void reset() {
        if (fd < 0) return;
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    bool send(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads what arrives within `ms`; false at the end of the stream or an error.
    bool fill(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    // One reply line within `ms`.
    bool line(int ms, std::string& out) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t end = in.find("\r\n");
            if (end != std::string::npos) {
                out = in.substr(0, end);
                in.erase(0, end + 2);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return false;
        }
    }
    // Whether the server ends the stream within `ms` (what arrives meanwhile is kept).
    bool closedWithin(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
            in.append(buf, static_cast<size_t>(n));
        }
        return false;
    }
};

// ---- figures -----------------------------------------------------------------------------------

struct Figures {
    std::mutex mutex;
    std::map<std::string, long> counts;
    std::vector<std::string> failures;
    std::vector<double> helloMs;
    double slowestLiveSeconds = 0;
    long liveRecords = 0, liveSequenceBreaks = 0;

    void count(const std::string& what, long n = 1) {
        std::lock_guard lock(mutex);
        counts[what] += n;
    }
    void fail(const std::string& what) {
        std::lock_guard lock(mutex);
        if (failures.size() < 50) failures.push_back(what);
        ++counts["failed expectations"];
    }
};
Figures gFigures;

// A refusal for a full server is the server keeping its limit, not a fault of the case.
bool refusedFull(const std::string& reply) {
    return reply.rfind("ERROR LIMIT too many connections", 0) == 0;
}

// ---- the cases ---------------------------------------------------------------------------------

// Clients in data transfer that send INFO as fast as their sockets take it and read what comes.
void infoFlood(int clients) {
    std::vector<Conn> conns(static_cast<size_t>(clients));
    std::string infos;
    for (int i = 0; i < 32; ++i) infos += i % 3 == 0 ? "INFO STATIONS\r\n" : "INFO STREAMS\r\n";
    auto start = [&](Conn& c, size_t i) {
        c.close();
        c.in.clear();
        if (!c.open()) return;
        c.send(i % 2 ? "STATION ORVX XX\r\nDATA\r\nEND\r\n"
                     : "SLPROTO 4.0\r\nSTATION XX_ORVX\r\nDATA\r\nEND\r\n");
        gFigures.count("info flood: connections");
    };
    for (size_t i = 0; i < conns.size(); ++i) start(conns[i], i);
    char buf[65536];
    while (!gStop) {
        std::vector<pollfd> fds;
        for (Conn& c : conns) fds.push_back({c.fd, POLLIN | POLLOUT, 0});
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            if (c.fd < 0) {
                start(c, i);
                continue;
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    gFigures.count("info flood: closed by the server");
                    start(c, i);
                    continue;
                }
            }
            if (fds[i].revents & POLLOUT) {
                const ssize_t n =
                    ::send(c.fd, infos.data(), infos.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) gFigures.count("info flood: INFO bytes sent", n);
            }
        }
    }
}

// Rounds of clients that ask for a station the server does not have: each must be told so and
// closed right after END.
void nopeRounds(int clients) {
    while (!gStop) {
        std::vector<Conn> conns(static_cast<size_t>(clients));
        for (Conn& c : conns)
            if (c.open()) c.send("STATION NOPE XX\r\nEND\r\n");
        for (Conn& c : conns) {
            if (c.fd < 0) continue;
            std::string reply;
            if (!c.line(10000, reply)) {
                gFigures.fail("STATION NOPE: no reply within 10 s");
                continue;
            }
            if (refusedFull(reply)) {
                gFigures.count("station nope: refused, server full");
                continue;
            }
            if (reply != "ERROR") gFigures.fail("STATION NOPE answered " + reply);
            if (!c.closedWithin(10000))
                gFigures.fail("STATION NOPE + END: not closed within 10 s");
            else
                gFigures.count("station nope: told and closed");
        }
        for (int i = 0; i < 20 && !gStop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string commaTime(int64_t micros) {
    const time_t s = static_cast<time_t>(micros / 1000000);
    tm t{};
    gmtime_r(&s, &t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// Dial-ups of the last minute past a refused STATION: each must end with END.
void dialUps() {
    int round = 0;
    while (!gStop) {
        const std::string since = commaTime(nowMicros() - 60'000'000);
        std::string script;
        const char* name = nullptr;
        switch (round++ % 3) {
            case 0:
                name = "dial-up past a refused code";
                script = "STATION ORVX XX\r\nFETCH 000000 " + since +
                         "\r\nSTATION ABCDEFGHIJKL XX\r\nFETCH 000010\r\nEND\r\n";
                break;
            case 1: {
                name = "dial-up past a 17th STATION";
                script = "STATION ORVX XX\r\nFETCH 000000 " + since + "\r\n";
                for (int i = 0; i < 15; ++i) script += "STATION ORV? XX\r\nFETCH\r\n";
                script += "STATION ORVX XX\r\nFETCH\r\nEND\r\n";
                break;
            }
            default: {
                name = "4.0 dial-up past an unknown station";
                const time_t s = static_cast<time_t>(nowMicros() / 1000000 - 60);
                tm t{};
                gmtime_r(&s, &t);
                char iso[40];
                std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &t);
                script = "SLPROTO 4.0\r\nSTATION XX_NOPE\r\nSTATION XX_ORVX\r\nDATA ALL " +
                         std::string(iso) + "\r\nENDFETCH\r\n";
            }
        }
        Conn c;
        if (!c.open()) {
            gFigures.fail(std::string(name) + ": no connection");
            continue;
        }
        c.send(script);
        // Everything up to the end of the stream; END must be the last three bytes.
        const bool closed = c.closedWithin(20000);
        if (c.in.rfind("ERROR LIMIT too many connections", 0) == 0) {
            gFigures.count("dial-up: refused, server full");
        } else if (!closed || c.in.size() < 3 || c.in.compare(c.in.size() - 3, 3, "END") != 0) {
            gFigures.fail(std::string(name) + ": no END within 20 s");
        } else {
            gFigures.count(std::string(name) + ": ended");
        }
        for (int i = 0; i < 10 && !gStop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Clients that ask for everything held and read nothing for 5 to 75 s, then read for a few
// seconds (the end of the stream shows whether the server has dropped them meanwhile: past
// 60 s without progress it must) and reset.
void nonReaders(unsigned seed) {
    std::mt19937 random(seed);
    while (!gStop) {
        Conn c;
        if (!c.open(2048)) continue;
        c.send(random() % 2 ? "STATION ORVX XX\r\nDATA 000000\r\nEND\r\n"
                            : "SLPROTO 4.0\r\nSTATION XX_ORVX\r\nDATA ALL\r\nEND\r\n");
        const auto connected = Clock::now();
        const auto until = connected + std::chrono::seconds(5 + random() % 71);
        while (!gStop && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Past the server's 60 s without progress (and its once-a-second sweep), it must
        // have dropped the client.
        const bool stalled = Clock::now() - connected > std::chrono::seconds(62);
        gFigures.count(stalled ? "non-readers: past the stall time" : "non-readers: shorter");
        bool ended = false;
        const auto drainUntil = Clock::now() + std::chrono::seconds(3);
        while (!ended && Clock::now() < drainUntil) {
            ended = !c.fill(100);
            c.in.clear();
        }
        if (ended)
            gFigures.count(stalled ? "non-readers: past the stall time, dropped"
                                   : "non-readers: shorter, dropped");
        else if (stalled)
            gFigures.fail("a client that read nothing for over 60 s was not dropped");
        c.reset();
    }
}

// ---- random mutations of command scripts
// ---------------------------------------------------------

const std::vector<std::string> kCommands3 = {"HELLO",
                                             "CAT",
                                             "BATCH",
                                             "CAPABILITIES",
                                             "STATION ORVX XX",
                                             "STATION * XX",
                                             "STATION ORVX",
                                             "SELECT EHZ",
                                             "SELECT ??EH?.D",
                                             "SELECT !EHN",
                                             "SELECT",
                                             "DATA",
                                             "DATA 000010",
                                             "DATA 0x1F 2026,1,1,0,0,0",
                                             "FETCH",
                                             "FETCH 000000 2026,01,01,00,00,00",
                                             "TIME 2026,01,01,00,00,00 2026,01,01,00,10,00",
                                             "TIME 2026,02,31,00,00,00",
                                             "END",
                                             "INFO ID",
                                             "INFO STREAMS",
                                             "INFO STATIONS",
                                             "INFO CAPABILITIES",
                                             "INFO GAPS",
                                             "BYE"};
const std::vector<std::string> kCommands4 = {"SLPROTO 4.0",
                                             "USERAGENT hostile/1.0 libslink/x",
                                             "HELLO",
                                             "STATION XX_ORVX",
                                             "STATION *",
                                             "STATION XX_NOPE",
                                             "SELECT *_Z.2D",
                                             "SELECT !*_N",
                                             "SELECT *:native",
                                             "SELECT *:3",
                                             "DATA",
                                             "DATA ALL",
                                             "DATA 5 2026-01-01T00:00:00Z 2026-01-02T00:00:00.5Z",
                                             "DATA ALL 2026-02-29T00:00:00Z",
                                             "END",
                                             "ENDFETCH",
                                             "INFO ID",
                                             "INFO STREAMS XX_* *_Z",
                                             "INFO STATIONS",
                                             "INFO FORMATS",
                                             "INFO CONNECTIONS",
                                             "AUTH USERPASS a b",
                                             "BYE"};

std::string mutateLine(std::string line, std::mt19937& random) {
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto randomByte = [&] { return static_cast<char>(random() % 256); };
    if (chance(10) && !line.empty()) line[random() % line.size()] = randomByte();
    if (chance(10)) line.insert(random() % (line.size() + 1), 1, randomByte());
    if (chance(8) && !line.empty()) {
        const size_t at = random() % line.size();
        line.erase(at, 1 + random() % (line.size() - at));
    }
    if (chance(6)) line += " " + std::string(1 + random() % 400, "9AZ*?_,.-:"[random() % 10]);
    if (chance(6)) {
        // A number out of its range or a field left out.
        static const char* const numbers[] = {"-1",
                                              "99999999999999999999",
                                              "0x",
                                              "FFFFFFFFFFFFFFFF",
                                              "2026,13,1,0,0,0",
                                              "2026-00-00T00:00:00Z",
                                              ""};
        const size_t space = line.rfind(' ');
        line = (space == std::string::npos ? line : line.substr(0, space)) + " " +
               numbers[random() % 7];
    }
    if (chance(5))
        for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (chance(4)) line.insert(random() % (line.size() + 1), std::string("\0", 1));
    return line;
}

std::string mutatedScript(std::mt19937& random) {
    const bool v4 = random() % 2;
    const std::vector<std::string>& commands = v4 ? kCommands4 : kCommands3;
    std::string script = v4 && random() % 4 ? "SLPROTO 4.0\r\n" : "";
    const int lines = 1 + static_cast<int>(random() % 24);
    static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "", "\r\r\n"};
    for (int i = 0; i < lines; ++i) {
        std::string line = commands[random() % commands.size()];
        if (random() % 3 == 0) line = mutateLine(line, random);
        script += line + ends[random() % 7];
    }
    if (random() % 10 == 0) {
        // Whole-script damage: a piece repeated many times, or the tail cut off.
        const size_t at = random() % (script.size() + 1);
        std::string piece = script.substr(at, 1 + random() % 64);
        for (int i = 0; i < 50; ++i) script += piece;
    } else if (random() % 10 == 0) {
        script.resize(random() % (script.size() + 1));
    }
    return script;
}

void mutations(unsigned seed) {
    std::mt19937 random(seed);
    while (!gStop) {
        Conn c;
        if (!c.open(random() % 4 == 0 ? 2048 : 0)) {
            gFigures.count("mutations: no connection");
            continue;
        }
        gFigures.count("mutations: clients");
        const std::string script = mutatedScript(random);
        // In random pieces, with short pauses.
        for (size_t at = 0; at < script.size() && !gStop;) {
            const size_t n = std::min(script.size() - at, static_cast<size_t>(1 + random() % 200));
            if (!c.send(script.substr(at, n))) break;
            at += n;
            if (random() % 4 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        }
        // Read for a while (or not at all), then leave in one of three ways.
        const int readMs = random() % 3 == 0 ? 0 : static_cast<int>(random() % 2000);
        const auto until = Clock::now() + std::chrono::milliseconds(readMs);
        while (Clock::now() < until && c.fill(50)) {
            if (c.in.size() > (1 << 20)) c.in.clear();
        }
        switch (random() % 3) {
            case 0:
                c.reset();
                break;
            case 1:
                ::shutdown(c.fd, SHUT_WR);
                c.closedWithin(200);
                c.close();
                break;
            default:
                c.close();
        }
    }
}

// ---- the well-behaved observers
// ------------------------------------------------------------------

// A newcomer's HELLO every half second, and how long its answer takes.
void hellos() {
    while (!gStop) {
        Conn c;
        const auto t0 = Clock::now();
        if (!c.open()) {
            gFigures.fail("HELLO: no connection");
        } else {
            c.send("HELLO\r\n");
            std::string first, second;
            if (!c.line(30000, first)) {
                gFigures.fail("HELLO: no answer within 30 s");
            } else if (refusedFull(first)) {
                gFigures.count("hello: refused, server full");
            } else if (!c.line(30000, second) || first.rfind("SeedLink", 0) != 0) {
                gFigures.fail("HELLO answered " + first);
            } else {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                std::lock_guard lock(gFigures.mutex);
                gFigures.helloMs.push_back(ms);
            }
            c.send("BYE\r\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// The end of a record's last sample (the next one's time), from its miniSEED header.
bool recordEnd(const char* bytes, size_t length, int64_t& endMicros) {
    std::string copy(bytes, length);  // libmseed may swap the header in place
    MSRecord* msr = nullptr;
    if (msr_parse(copy.data(), static_cast<int>(length), &msr, 0, 0, 0) != MS_NOERROR) {
        if (msr) msr_free(&msr);
        return false;
    }
    endMicros =
        msr->starttime +
        (msr->samprate > 0 ? static_cast<int64_t>(msr->samplecnt * 1e6 / msr->samprate) : 0);
    msr_free(&msr);
    return true;
}

// A 4.0 client in real time: each record's sequence number must follow the last, and arrive
// soon after its last sample.
void liveClient() {
    Conn c;
    if (!c.open()) {
        gFigures.fail("live client: no connection");
        return;
    }
    c.send("SLPROTO 4.0\r\nSTATION XX_ORVX\r\nDATA\r\nEND\r\n");
    std::string line;
    for (int i = 0; i < 3; ++i)
        if (!c.line(10000, line) || line != "OK") {
            gFigures.fail("live client: handshake answered " + line);
            return;
        }
    uint64_t last = 0;
    bool first = true;
    while (!gStop) {
        if (!c.fill(500)) {
            gFigures.fail("live client: closed by the server");
            return;
        }
        while (c.in.size() >= 17) {
            uint32_t length = 0;
            for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(c.in[4 + i]);
            uint64_t seq = 0;
            for (int i = 7; i >= 0; --i) seq = seq << 8 | static_cast<uint8_t>(c.in[8 + i]);
            const size_t header = 17 + static_cast<uint8_t>(c.in[16]);
            if (c.in.compare(0, 2, "SE") != 0) {
                gFigures.fail("live client: not a packet");
                return;
            }
            if (c.in.size() < header + length) break;
            int64_t end = 0;
            if (c.in[2] == '2' && recordEnd(c.in.data() + header, length, end)) {
                std::lock_guard lock(gFigures.mutex);
                ++gFigures.liveRecords;
                if (!first && seq != last + 1) ++gFigures.liveSequenceBreaks;
                first = false;
                last = seq;
                gFigures.slowestLiveSeconds =
                    std::max(gFigures.slowestLiveSeconds, (nowMicros() - end) / 1e6);
            }
            c.in.erase(0, header + length);
        }
    }
}

int run(int seconds) {
    std::vector<std::thread> threads;
    threads.emplace_back(infoFlood, 40);
    threads.emplace_back(nopeRounds, 30);
    threads.emplace_back(dialUps);
    for (unsigned i = 0; i < 3; ++i) threads.emplace_back(nonReaders, 100 + i);
    for (unsigned i = 0; i < 8; ++i) threads.emplace_back(mutations, 1 + i);
    threads.emplace_back(hellos);
    threads.emplace_back(liveClient);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gStop = true;
    for (std::thread& t : threads) t.join();

    std::lock_guard lock(gFigures.mutex);
    std::printf("hostile SeedLink clients for %d s against %s:%u\n", seconds, gHost.c_str(), gPort);
    for (const auto& [what, n] : gFigures.counts) std::printf("  %s: %ld\n", what.c_str(), n);
    std::vector<double> ms = gFigures.helloMs;
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        std::printf(
            "  HELLO answered: %zu, median %.1f ms, 99th percentile %.1f ms, slowest %.1f ms\n",
            ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
            ms.back());
    std::printf(
        "  live client: %ld records, %ld breaks in the sequence, slowest %.2f s after its "
        "last sample\n",
        gFigures.liveRecords, gFigures.liveSequenceBreaks, gFigures.slowestLiveSeconds);
    for (const std::string& f : gFigures.failures) std::printf("  FAILED: %s\n", f.c_str());
    const bool good = gFigures.failures.empty() && !ms.empty() && gFigures.liveRecords > 0 &&
                      gFigures.liveSequenceBreaks == 0;
    return good ? 0 : 1;
}

// ---- checks after the run ----------------------------------------------------------------------

int acquiring() {
    Conn c;
    if (!c.open()) return std::printf("acquiring: no connection\n"), 1;
    const int64_t asked = nowMicros();
    c.send("SLPROTO 4.0\r\nSTATION XX_ORVX\r\nDATA\r\nEND\r\n");
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && c.fill(500)) {
        const size_t end = c.in.find("SE");
        if (end == std::string::npos || c.in.size() < end + 17) continue;
        const std::string& in = c.in;
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(in[end + 4 + i]);
        const size_t header = end + 17 + static_cast<uint8_t>(in[end + 16]);
        if (in.size() < header + length) continue;
        int64_t recordEndMicros = 0;
        if (recordEnd(in.data() + header, length, recordEndMicros) &&
            recordEndMicros > asked - 5'000'000) {
            std::printf("acquiring: a new record %.2f s after asking\n",
                        (nowMicros() - asked) / 1e6);
            return 0;
        }
        c.in.erase(0, header + length);
    }
    std::printf("acquiring: no new record within 20 s\n");
    return 1;
}

int gaps(int64_t fromMicros, const std::vector<std::string>& files) {
    struct Rec {
        int64_t start;  // microseconds
        int64_t count;
        double rate;
    };
    std::map<std::string, std::vector<Rec>> streams;
    for (const std::string& file : files) {
        MSRecord* msr = nullptr;
        MSFileParam* fp = nullptr;
        int rv;
        while ((rv = ms_readmsr_r(&fp, &msr, file.c_str(), 0, nullptr, nullptr, 1, 0, 0)) ==
               MS_NOERROR) {
            if (msr->samprate <= 0 || msr->samplecnt <= 0 || msr->starttime < fromMicros) continue;
            char sid[64];
            msr_srcname(msr, sid, 0);
            streams[sid].push_back({msr->starttime, msr->samplecnt, msr->samprate});
        }
        ms_readmsr_r(&fp, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
        if (rv != MS_ENDOFFILE) std::printf("%s: %s\n", file.c_str(), ms_errorstr(rv));
    }
    int status = streams.empty() ? 1 : 0;
    for (auto& [sid, recs] : streams) {
        std::sort(recs.begin(), recs.end(),
                  [](const Rec& a, const Rec& b) { return a.start < b.start; });
        long gapCount = 0, overlapCount = 0;
        double largest = 0;
        for (size_t i = 1; i < recs.size(); ++i) {
            const Rec& p = recs[i - 1];
            const double expected = p.start + p.count * 1e6 / p.rate;
            const double off = recs[i].start - expected;
            if (std::fabs(off) <= 0.5e6 / p.rate) continue;
            if (off > 0)
                ++gapCount;
            else
                ++overlapCount;
            if (std::fabs(off) > std::fabs(largest)) largest = off;
        }
        const double span = recs.empty() ? 0
                                         : (recs.back().start - recs.front().start) / 1e6 +
                                               recs.back().count / recs.back().rate;
        std::string largestText;
        if (gapCount + overlapCount)
            largestText = ", the largest " + std::to_string(largest / 1e6) + " s";
        std::printf("%s: %zu records over %.1f s, %ld gaps, %ld overlaps%s\n", sid.c_str(),
                    recs.size(), span, gapCount, overlapCount, largestText.c_str());
        if (gapCount + overlapCount) status = 1;
    }
    if (streams.empty()) std::printf("no records\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "run" && argc == 5) || (mode == "acquiring" && argc == 4)) {
        gHost = argv[2];
        gPort = static_cast<uint16_t>(std::atoi(argv[3]));
        return mode == "run" ? run(std::atoi(argv[4])) : acquiring();
    }
    if (mode == "gaps" && argc >= 4) {
        return gaps(std::atoll(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    std::fprintf(stderr,
                 "usage: orvex_hostile_seedlink run HOST PORT SECONDS\n"
                 "       orvex_hostile_seedlink acquiring HOST PORT\n"
                 "       orvex_hostile_seedlink gaps FROM_MICROS FILE...\n");
    return 2;
}
