// Hostile clients against a running station (bench/orvex/hostile_http.sh runs it), and the
// check of the archive afterwards:
//
//   orvex_hostile_http attack HTTP_PORT SEEDLINK_PORT SECONDS SECRET_MARK [SEED]
//       For SECONDS, at once: downloads cut off after a random part (with a reset or a close
//       that leaves the rest unread); SeedLink clients over TCP and over WebSocket that reset
//       in the middle of their data; the page paths that must not leave the web root (each
//       answer must be 404 or 400 and must not hold SECRET_MARK) and those that must be
//       served; the replies of the rules (absolute form, transfer codings, WebSocket keys, 201
//       selection lines); random mutations of HTTP requests, of WebSocket frames and of
//       SeedLink commands; and every few minutes 32 silent WebSocket clients that must be
//       dropped at the 30 s handshake time and be followed by a newcomer who is served.
//       /status.json is asked for every second and must answer within 10 s. Prints the
//       figures; exits 1 on any broken rule.
//
//   orvex_hostile_http check-archive DIR [FROM]
//       Reads every day file of the SDS archive with libmseed and reports, per channel, its
//       records (those starting at FROM, seconds since 1970, or later), span and every gap or
//       overlap between consecutive records (more than half a sample off). Exits 1 when a
//       channel has a gap or overlap, a record cannot be read, or there are no records.
#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

int connectTo(unsigned short port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0)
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

void sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void closeWithReset(int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

// Reads until the server closes, `most` bytes have come, nothing came for `quietMs`, or 10 s
// have passed (a live stream never falls quiet).
std::string readFor(int fd, size_t most, int quietMs, bool* closed = nullptr) {
    std::string out;
    char buf[16384];
    if (closed) *closed = false;
    const auto start = Clock::now();
    while (out.size() < most && msSince(start) < 10'000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, most - out.size()), 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The status code of an HTTP answer, 0 when the bytes are not one.
int statusOf(const std::string& reply) {
    if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    return std::atoi(reply.substr(9, 3).c_str());
}

std::string utc(time_t t) {
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

struct Figures {
    std::mutex mutex;
    std::map<std::string, long> counts;  // what was done and what came back
    std::vector<std::string> broken;     // rules that did not hold
    std::map<std::string, int> worstMs;  // the slowest answer of a kind
    void add(const std::string& name, long n = 1) {
        std::lock_guard lock(mutex);
        counts[name] += n;
    }
    void fail(const std::string& what) {
        std::lock_guard lock(mutex);
        if (broken.size() < 50) broken.push_back(what);
        counts["broken rules"] += 1;
    }
    void time(const std::string& name, int ms) {
        std::lock_guard lock(mutex);
        worstMs[name] = std::max(worstMs[name], ms);
    }
};

struct Attack {
    unsigned short http = 0, seedlink = 0;
    std::string secret;
    Clock::time_point end;
    Figures figures;
    std::atomic<bool> stop{false};
    // While the silent WebSocket clients hold every slot, other WebSocket clients stay away.
    std::atomic<bool> silentPhase{false};

    bool over() const { return stop || Clock::now() >= end; }
};

std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
           "\r\n";
}

std::string exchange(unsigned short port, const std::string& request, int quietMs = 3000) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, request);
    std::string reply = readFor(fd, 1 << 20, quietMs);
    ::close(fd);
    return reply;
}

std::string dataselectQuery() {
    const time_t now = ::time(nullptr);
    return "/fdsnws/dataselect/1/query?net=XX&sta=ORVX&start=" + utc(now - 6 * 3600) +
           "&end=" + utc(now + 60);
}

std::string seedLinkCommands() {
    return "STATION ORVX XX\r\nSELECT EH?\r\nTIME " + [] {
        std::string t = utc(::time(nullptr) - 6 * 3600);
        for (char& c : t)
            if (c == '-' || c == 'T' || c == ':') c = ',';
        return t;
    }() + "\r\nEND\r\n";
}

// A WebSocket frame from the client (masked unless `unmasked`).
std::string frame(int opcode, const std::string& payload, bool fin, bool unmasked,
                  std::mt19937& rng) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
    const size_t n = payload.size();
    const char mask = unmasked ? 0 : static_cast<char>(0x80);
    if (n < 126) {
        f += static_cast<char>(mask | static_cast<char>(n));
    } else if (n < 65536) {
        f += static_cast<char>(mask | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(mask | 127);
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    char key[4];
    for (char& k : key) k = static_cast<char>(rng());
    if (!unmasked) f.append(key, 4);
    for (size_t i = 0; i < n; ++i)
        f += unmasked ? payload[i] : static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
}

// Opens /seedlink and does the upgrade; the descriptor, or -1 when it was not answered 101.
int openWebSocket(unsigned short port, int receiveBuffer = 0) {
    const int fd = connectTo(port, receiveBuffer);
    if (fd < 0) return -1;
    sendAll(fd,
            "GET /seedlink HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: "
            "websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
            "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: SeedLink3.1\r\n\r\n");
    std::string head;
    char c;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
        head += c;
    }
    if (statusOf(head) != 101) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char* const kTokens[] = {"\r\n",
                               "%2F",
                               "%2f",
                               "..",
                               "/",
                               "%00",
                               "%",
                               "%5C",
                               "\\",
                               " ",
                               "\t",
                               ":",
                               "\r\n\r\n",
                               "chunked",
                               "gzip, ",
                               "?",
                               "#",
                               "http://h",
                               "//",
                               "%2e",
                               "Transfer-Encoding: chunked\r\n",
                               "Content-Length: 99999999\r\n",
                               "Content-Length: 3\r\n",
                               "Upgrade: websocket\r\n",
                               "Connection: Upgrade\r\n",
                               "Sec-WebSocket-Key: \r\n",
                               "Expect: 100-continue\r\n",
                               "0\r\n\r\n"};

std::string mutate(std::string s, std::mt19937& rng) {
    const int ops = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < ops; ++k) {
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 7) {
            case 0:
                if (!s.empty() && at < s.size())
                    s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                s.insert(at, 1, static_cast<char>(rng()));
                break;
            case 2:
                if (at < s.size()) s.erase(at, 1 + rng() % std::min<size_t>(16, s.size() - at));
                break;
            case 3: {
                const size_t from = s.empty() ? 0 : rng() % s.size();
                const size_t n = std::min<size_t>(1 + rng() % 64, s.size() - from);
                s.insert(at, s.substr(from, n));
                break;
            }
            case 4:
                s.insert(at, kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 5:
                s.insert(at, std::string(1 + rng() % 10000, static_cast<char>('A' + rng() % 26)));
                break;
            default:
                if (at < s.size()) s.resize(at);  // cut short
                break;
        }
    }
    return s;
}

std::vector<std::string> httpSeeds() {
    const std::string post = "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\n";
    const std::string line =
        "XX ORVX -- EHZ " + utc(::time(nullptr) - 600) + " " + utc(::time(nullptr)) + "\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", line.size());
    return {
        get("/"),
        get("/status.json"),
        get("/events.json"),
        get("/js/app.js?v=1"),
        get(dataselectQuery()),
        get("/fdsnws/station/1/query?level=channel&format=text"),
        get("/fdsnws/availability/1/extent?net=XX"),
        get("http://127.0.0.1/index.html"),
        get("//etc/passwd"),
        get("/%2Fetc%2Fpasswd"),
        post + "Content-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line,
        post + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + line + "\r\n0\r\n\r\n",
        post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + size + "\r\n" + line + "\r\n0\r\n\r\n",
        "GET /seedlink HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /status.json HTTP/1.1\r\nHost: x\r\n\r\n",
    };
}

// Downloads cut off after a random part, with a reset or a close.
void abortedDownloads(Attack& a, unsigned seed) {
    std::mt19937 rng(seed);
    const std::string request = "GET " + dataselectQuery() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    while (!a.over()) {
        const int fd = connectTo(a.http, 4096 + static_cast<int>(rng() % 65536));
        if (fd < 0) continue;
        sendAll(fd, request);
        const std::string got = readFor(fd, 256 + rng() % 400'000, 3000);
        a.figures.add(statusOf(got) == 200 ? "downloads cut off" : "downloads refused (busy)");
        if (rng() % 2)
            closeWithReset(fd);
        else
            ::close(fd);
    }
}

// SeedLink over TCP and over WebSocket: a request for hours of data, a part read, then a reset;
// now and then commands mutated.
void seedLinkResets(Attack& a, unsigned seed) {
    std::mt19937 rng(seed);
    const std::string commands = seedLinkCommands();
    while (!a.over()) {
        const bool webSocket = rng() % 2 == 0;
        const bool mutated = rng() % 3 == 0;
        std::string text = mutated ? mutate(commands, rng) : commands;
        int fd = -1;
        if (webSocket) {
            if (a.silentPhase) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            fd = openWebSocket(a.http, 8192);
            if (fd < 0) {
                a.figures.add("WebSocket upgrades refused (busy)");
                continue;
            }
            if (text.size() > 4000) text.resize(4000);
            sendAll(fd, frame(1, text, true, false, rng));
        } else {
            fd = connectTo(a.seedlink, 8192);
            if (fd < 0) continue;
            sendAll(fd, text);
        }
        readFor(fd, 1000 + rng() % 300'000, 2000);
        a.figures.add(std::string(webSocket ? "WebSocket" : "TCP") + " SeedLink clients reset" +
                      (mutated ? " (mutated commands)" : ""));
        closeWithReset(fd);
    }
}

// Random mutations of HTTP requests; every answer must be HTTP, and must never hold the secret.
void httpMutations(Attack& a, unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<std::string> seeds = httpSeeds();
    while (!a.over()) {
        const std::string request = mutate(seeds[rng() % seeds.size()], rng);
        const int fd = connectTo(a.http);
        if (fd < 0) continue;
        sendAll(fd, request);
        bool closed = false;
        const std::string reply = readFor(fd, 256 * 1024, 1000, &closed);
        const int status = statusOf(reply);
        a.figures.add("mutated requests");
        if (status != 0)
            a.figures.add("mutated requests answered " + std::to_string(status));
        else
            a.figures.add(reply.empty() ? "mutated requests answered nothing within 1 s"
                                        : "mutated requests: non-HTTP reply");
        if (!reply.empty() && status == 0 && reply.compare(0, 5, "HTTP/") != 0)
            a.figures.fail("a reply that is not HTTP: " + reply.substr(0, 40));
        if (reply.find(a.secret) != std::string::npos)
            a.figures.fail("the secret was served for a mutated request");
        if (rng() % 2)
            closeWithReset(fd);
        else
            ::close(fd);
    }
}

// Random WebSocket frames after a proper upgrade: bad opcodes, unmasked, oversized, fragments,
// control frames, SeedLink commands mutated.
void webSocketMutations(Attack& a, unsigned seed) {
    std::mt19937 rng(seed);
    const std::string commands = seedLinkCommands();
    while (!a.over()) {
        if (a.silentPhase) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        const int fd = openWebSocket(a.http);
        if (fd < 0) {
            a.figures.add("WebSocket upgrades refused (busy)");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const int frames = 1 + static_cast<int>(rng() % 6);
        std::string bytes;
        for (int i = 0; i < frames; ++i) {
            const int opcode = rng() % 4 == 0 ? static_cast<int>(rng() % 16) : (rng() % 2 ? 1 : 2);
            std::string payload = rng() % 2 ? mutate(commands, rng)
                                            : std::string(rng() % 6000, static_cast<char>(rng()));
            bytes += frame(opcode, payload, rng() % 4 != 0, rng() % 8 == 0, rng);
        }
        if (rng() % 3 == 0) bytes = mutate(bytes, rng);  // frames broken as well
        sendAll(fd, bytes);
        readFor(fd, 64 * 1024, 500);
        a.figures.add("mutated WebSocket sessions");
        if (rng() % 2)
            closeWithReset(fd);
        else
            ::close(fd);
    }
}

// The rules that hold for every client, asked again and again.
void rules(Attack& a, unsigned seed) {
    std::mt19937 rng(seed);
    struct Rule {
        std::string name, request;
        std::vector<int> statuses;  // one of these
    };
    std::string lines;
    for (int i = 0; i < 201; ++i)
        lines += "XX ORVX -- EHZ 2026-01-01T00:00:00 2026-01-01T00:01:00\n";
    const std::string ws =
        "GET /seedlink HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    const std::vector<Rule> list = {
        {"page served", get("/"), {200}},
        {"page in absolute form served", get("http://127.0.0.1/index.html"), {200}},
        {"link inside the root served", get("/inside.html"), {200}},
        {"//etc/passwd refused", get("//etc/passwd"), {404}},
        {"///etc/hostname refused", get("///etc/hostname"), {404}},
        {"/%2Fetc%2Fpasswd refused", get("/%2Fetc%2Fpasswd"), {404}},
        {"/%2fetc%2fpasswd refused", get("/%2fetc%2fpasswd"), {404}},
        {"/../secret refused", get("/../secret.txt"), {404}},
        {"/%2e%2e%2fsecret refused", get("/%2e%2e%2fsecret.txt"), {404}},
        {"backslash refused", get("/js%5c..%5c..%5csecret.txt"), {404}},
        {"NUL refused", get("/index.html%00"), {404}},
        {"link out of the root refused", get("/leak.txt"), {404}},
        {"folder link out of the root refused", get("/out/secret.txt"), {404}},
        {"gzip, chunked answered 501",
         "POST /fdsnws/station/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Transfer-Encoding: gzip, "
         "chunked\r\n\r\n0\r\n\r\n",
         {501}},
        {"chunked, gzip answered 400",
         "POST /fdsnws/station/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Transfer-Encoding: chunked, "
         "gzip\r\n\r\n",
         {400}},
        {"201 selection lines answered 413",
         "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Content-Length: " +
             std::to_string(lines.size()) + "\r\n\r\n" + lines,
         {413}},
        {"empty Sec-WebSocket-Key refused", ws + "Sec-WebSocket-Key: \r\n\r\n", {400}},
        {"short Sec-WebSocket-Key refused", ws + "Sec-WebSocket-Key: AAAA\r\n\r\n", {400}},
    };
    while (!a.over()) {
        const Rule& r = list[rng() % list.size()];
        const auto start = Clock::now();
        const std::string reply = exchange(a.http, r.request, 5000);
        const int status = statusOf(reply);
        a.figures.add("rule checks");
        a.figures.time("rule check", msSince(start));
        if (status == 503) {
            a.figures.add("rule checks answered 503 (busy)");
            continue;
        }
        if (std::find(r.statuses.begin(), r.statuses.end(), status) == r.statuses.end())
            a.figures.fail(r.name + ": answered " + std::to_string(status));
        if (reply.find(a.secret) != std::string::npos) a.figures.fail(r.name + ": secret served");
    }
}

// 32 silent WebSocket clients (answering pings) must be dropped at the handshake time-out and a
// newcomer then served.
void silentClients(Attack& a) {
    auto wait = [&](int seconds) {
        for (int i = 0; i < seconds * 10 && !a.over(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    wait(20);
    while (Clock::now() + std::chrono::seconds(60) < a.end && !a.stop) {
        a.silentPhase = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the others' sessions end
        std::vector<int> fds;
        for (int tries = 0; fds.size() < 32 && tries < 400; ++tries) {
            const int fd = openWebSocket(a.http);
            if (fd >= 0)
                fds.push_back(fd);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto opened = Clock::now();
        if (fds.size() < 32)
            a.figures.fail("only " + std::to_string(fds.size()) +
                           " of 32 silent WebSocket clients got in");
        if (const int extra = openWebSocket(a.http); extra >= 0) {
            a.figures.fail("a 33rd WebSocket client got in");
            ::close(extra);
        }
        // Read (answering pings) until each is closed.
        std::vector<bool> open(fds.size(), true);
        size_t left = fds.size();
        while (left > 0 && msSince(opened) < 60'000) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!open[i]) continue;
                pollfd p{fds[i], POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) continue;
                char buf[512];
                const ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
                if (n <= 0) {
                    open[i] = false;
                    --left;
                } else if (n >= 2 && (buf[0] & 0x0F) == 0x9) {
                    // A ping: answer with a pong of the same payload.
                    const size_t length = static_cast<unsigned char>(buf[1]) & 0x7F;
                    std::mt19937 rng(static_cast<unsigned>(i));
                    sendAll(fds[i],
                            frame(0xA, std::string(buf + 2, std::min<size_t>(length, n - 2)), true,
                                  false, rng));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const int droppedMs = msSince(opened);
        a.figures.time("silent WebSocket clients dropped after", droppedMs);
        if (left > 0)
            a.figures.fail(std::to_string(left) +
                           " silent WebSocket clients still open after 60 s");
        else if (droppedMs < 25'000)
            a.figures.fail("silent WebSocket clients dropped early");
        for (int fd : fds) ::close(fd);
        const int newcomer = openWebSocket(a.http);
        bool served = false;
        if (newcomer >= 0) {
            std::mt19937 rng(1);
            sendAll(newcomer, frame(1, "HELLO\r\n", true, false, rng));
            served = readFor(newcomer, 4096, 5000).find("SeedLink v") != std::string::npos;
            ::close(newcomer);
        }
        a.figures.add("rounds of 32 silent WebSocket clients");
        if (!served) a.figures.fail("no newcomer served after the silent WebSocket clients");
        a.silentPhase = false;
        wait(150);
    }
}

// /status.json every second: it must answer, and say acquiring.
void watchStatus(Attack& a) {
    while (!a.over()) {
        const auto start = Clock::now();
        const std::string reply = exchange(a.http, get("/status.json"), 10'000);
        const int ms = msSince(start);
        a.figures.time("/status.json", ms);
        a.figures.add("status polls");
        if (statusOf(reply) != 200) {
            a.figures.fail("/status.json answered " + std::to_string(statusOf(reply)) + " after " +
                           std::to_string(ms) + " ms");
        } else if (reply.find("\"state\":\"acquiring\"") == std::string::npos) {
            a.figures.add("status polls not acquiring");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

int attack(int argc, char** argv) {
    if (argc < 6) return 2;
    Attack a;
    a.http = static_cast<unsigned short>(std::atoi(argv[2]));
    a.seedlink = static_cast<unsigned short>(std::atoi(argv[3]));
    a.end = Clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    a.secret = argv[5];
    const unsigned seed = argc > 6 ? static_cast<unsigned>(std::atoi(argv[6])) : 1;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < 4; ++i) workers.emplace_back(abortedDownloads, std::ref(a), seed + i);
    for (unsigned i = 0; i < 4; ++i)
        workers.emplace_back(seedLinkResets, std::ref(a), seed + 10 + i);
    for (unsigned i = 0; i < 12; ++i)
        workers.emplace_back(httpMutations, std::ref(a), seed + 20 + i);
    for (unsigned i = 0; i < 4; ++i)
        workers.emplace_back(webSocketMutations, std::ref(a), seed + 40 + i);
    for (unsigned i = 0; i < 2; ++i) workers.emplace_back(rules, std::ref(a), seed + 50 + i);
    workers.emplace_back(silentClients, std::ref(a));
    workers.emplace_back(watchStatus, std::ref(a));
    for (std::thread& t : workers) t.join();
    for (const auto& [name, n] : a.figures.counts) std::printf("%-58s %ld\n", name.c_str(), n);
    for (const auto& [name, ms] : a.figures.worstMs)
        std::printf("slowest: %-49s %d ms\n", name.c_str(), ms);
    for (const std::string& b : a.figures.broken) std::printf("BROKEN: %s\n", b.c_str());
    return a.figures.broken.empty() ? 0 : 1;
}

struct RecordSpan {
    int64_t start = 0;  // microseconds
    int64_t next = 0;   // where the following record should start
    double rate = 0;
};

int checkArchive(const std::string& dir, int64_t fromMicros) {
    std::map<std::string, std::vector<RecordSpan>> channels;
    long unreadable = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().parent_path().extension() != ".D") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> record(512);
        MSRecord* msr = nullptr;
        while (in.read(record.data(), 512)) {
            if (msr_unpack(record.data(), 512, &msr, 0, 0) != MS_NOERROR) {
                ++unreadable;
                continue;
            }
            RecordSpan span;
            span.start = msr_starttime(msr);
            if (span.start < fromMicros) continue;
            span.rate = msr->samprate;
            span.next =
                span.start + static_cast<int64_t>(std::llround(static_cast<double>(msr->samplecnt) *
                                                               1e6 / msr->samprate));
            channels[std::string(msr->network) + "_" + msr->station + "_" + msr->location + "_" +
                     msr->channel]
                .push_back(span);
        }
        if (in.gcount() != 0) ++unreadable;  // a piece of a record
        msr_free(&msr);
    }
    long faults = unreadable;
    for (auto& [id, spans] : channels) {
        std::sort(spans.begin(), spans.end(),
                  [](const RecordSpan& x, const RecordSpan& y) { return x.start < y.start; });
        long gaps = 0, overlaps = 0;
        for (size_t i = 1; i < spans.size(); ++i) {
            const double off = static_cast<double>(spans[i].start - spans[i - 1].next);
            const double half = 0.5e6 / spans[i].rate;
            if (off > half) {
                ++gaps;
                if (gaps <= 5)
                    std::printf("  %s: gap of %.3f s before %s\n", id.c_str(), off / 1e6,
                                utc(static_cast<time_t>(spans[i].start / 1000000)).c_str());
            } else if (off < -half) {
                ++overlaps;
            }
        }
        std::printf("%s: %zu records, %s to %s, %ld gaps, %ld overlaps\n", id.c_str(), spans.size(),
                    utc(static_cast<time_t>(spans.front().start / 1000000)).c_str(),
                    utc(static_cast<time_t>(spans.back().next / 1000000)).c_str(), gaps, overlaps);
        faults += gaps + overlaps;
    }
    if (unreadable) std::printf("%ld records libmseed could not read\n", unreadable);
    if (channels.empty()) std::printf("no records in %s\n", dir.c_str());
    return faults == 0 && !channels.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "attack" && argc >= 6) return attack(argc, argv);
    if (mode == "check-archive" && (argc == 3 || argc == 4))
        return checkArchive(argv[2], argc == 4 ? std::atoll(argv[3]) * 1000000LL : INT64_MIN);
    std::fprintf(stderr,
                 "usage: orvex_hostile_http attack HTTP_PORT SEEDLINK_PORT SECONDS SECRET [SEED]\n"
                 "       orvex_hostile_http check-archive DIR [FROM]\n");
    return 2;
}
