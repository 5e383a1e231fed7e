// The server against hostile clients, through real sockets: traversal in every spelling and
// through links, oversized headers and bodies, odd transfer codings, idle connections past the
// limit and past an address's share, clients that ask for a day of data or a large page file
// and read none of it, and clients that reset in the middle of an answer. After each the server
// answers the next client at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "http_test_server.h"
#include "temp_dir.h"

namespace orvex::station::test {
namespace {

using Clock = std::chrono::steady_clock;

// What the server has sent on `fd` within `ms`, and whether it closed.
std::string drain(int fd, int ms, bool* closed = nullptr) {
    std::string out;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    if (closed) *closed = false;
    while (Clock::now() < until) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A status request answered within half a second: the server is not held up.
void expectResponsive(unsigned short port) {
    const auto start = Clock::now();
    HttpReply reply = httpRequest(port, "GET", "/status.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

int httpClients(TestServer& server) {
    std::lock_guard lock(server.status.mutex);
    return server.status.httpClients;
}

// The resident memory of this process.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(HttpHostile, PageFilesAreServedAndTraversalInAnySpellingIsRefused) {
    namespace fs = std::filesystem;
    testing_support::TempDir scratch("orvex-web");
    const std::string dir = scratch.path.string();
    fs::create_directories(dir + "/web/js");
    fs::create_directories(dir + "/outside");
    std::ofstream(dir + "/web/index.html") << "<html>drum</html>";
    std::ofstream(dir + "/web/js/app.js") << "console.log(1)";
    std::ofstream(dir + "/secret.txt") << "SECRET";
    std::ofstream(dir + "/outside/secret.txt") << "SECRET";
    std::ofstream(dir + "/outside/index.html") << "SECRET";
    // Links inside the root: one to a page file, the others out of the root.
    fs::create_symlink("index.html", dir + "/web/drum.html");
    fs::create_symlink("../secret.txt", dir + "/web/leak.txt");
    fs::create_symlink(dir + "/outside", dir + "/web/out");
    ASSERT_EQ(::mkfifo((dir + "/web/pipe.txt").c_str(), 0600), 0);
    // The root is itself reached through a link: files are compared with the resolved root.
    fs::create_symlink(dir + "/web", dir + "/root");
    HttpConfig config;
    config.webRoot = dir + "/root";
    TestServer server(config);

    struct Case {
        std::string target;
        int status;
        std::string body;  // checked when not empty
    };
    const std::string secret = dir + "/secret.txt";  // an absolute path, "/tmp/..."
    std::string encoded;
    for (char c : secret) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    const Case cases[] = {
        {"/", 200, "<html>drum</html>"},
        {"/index.html", 200, "<html>drum</html>"},
        {"/%69ndex.html", 200, "<html>drum</html>"},
        {"/js/app.js?v=3", 200, "console.log(1)"},
        {"/drum.html", 200, "<html>drum</html>"},
        // Absolute form, as HTTP/1.1 servers must take it; the authority is not looked at.
        {"http://127.0.0.1/js/app.js", 200, "console.log(1)"},
        {"HTTP://station.example:8080/", 200, "<html>drum</html>"},
        {"http://127.0.0.1?x=1", 200, "<html>drum</html>"},
        {"/missing.css", 404, ""},
        {"/js", 404, ""},
        {"/pipe.txt", 404, ""},
        // Absolute paths and empty segments in every spelling.
        {"/" + secret, 404, ""},
        {"//" + secret, 404, ""},
        {"/" + encoded, 404, ""},
        {"/%2f" + encoded.substr(3), 404, ""},
        {"http://127.0.0.1/" + secret, 404, ""},
        {"//etc/passwd", 404, ""},
        {"///etc/hostname", 404, ""},
        {"/%2Fetc%2Fpasswd", 404, ""},
        {"/%2fetc%2fpasswd", 404, ""},
        {"/js//app.js", 404, ""},
        {"/./index.html", 404, ""},
        // Climbing out, NUL and backslashes, encoded or not.
        {"/../secret.txt", 404, ""},
        {"/js/../../secret.txt", 404, ""},
        {"/%2e%2e/secret.txt", 404, ""},
        {"/%2E%2E/secret.txt", 404, ""},
        {"/js/%2e%2e%2f%2e%2e%2fsecret.txt", 404, ""},
        {"/..%2fsecret.txt", 404, ""},
        {"/.%2e/secret.txt", 404, ""},
        {"/js%5c..%5c..%5csecret.txt", 404, ""},
        {"/..\\secret.txt", 404, ""},
        {"/%00/secret.txt", 404, ""},
        {"/index.html%00.js", 404, ""},
        // Links that lead out of the root.
        {"/leak.txt", 404, ""},
        {"/out/secret.txt", 404, ""},
        {"/out/", 404, ""},
        // Not a request target this server takes.
        {"/%zz", 400, ""},
        {"/%4", 400, ""},
        {"relative/../x", 400, ""},
        {"*", 400, ""},
        {"ftp://127.0.0.1/index.html", 400, ""},
        {"http://user@127.0.0.1/index.html", 400, ""},
        {"http:///index.html", 400, ""},
    };
    for (const Case& c : cases) {
        HttpReply reply = httpRequest(server.port, "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << c.target;
        }
    }
    EXPECT_EQ(httpRequest(server.port, "GET", "/js/app.js").headers["content-type"],
              "text/javascript; charset=utf-8");
    EXPECT_EQ(httpRequest(server.port, "GET", "/").headers["content-type"],
              "text/html; charset=utf-8");
    // HEAD gives the headers alone, other methods are refused.
    HttpReply head = httpRequest(server.port, "HEAD", "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "17");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(httpRequest(server.port, "DELETE", "/").status, 405);
}

// Page files go from the file to the socket in bounded pieces: clients that ask for a large
// file and read nothing cost the server little memory, and one that reads gets it whole.
TEST(HttpHostile, LargePageFilesAreStreamedNotHeldInMemory) {
    testing_support::TempDir scratch("orvex-big-page");
    const std::string dir = scratch.path.string();
    constexpr off_t kSize = 60LL * 1024 * 1024;
    {
        // Sparse, apart from a mark at the end that a reader must get.
        std::ofstream(dir + "/big.bin").flush();
        std::filesystem::resize_file(dir + "/big.bin", kSize - 4);
        std::ofstream(dir + "/big.bin", std::ios::app) << "TAIL";
    }
    HttpConfig config;
    config.webRoot = dir;
    TestServer server(config);
    const long before = residentKiB();
    std::vector<int> sockets;
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 10; ++i) {
        const int fd = connectTo(server.port, 4096);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        // The answer has begun: the server has opened the file and is writing.
        char head[15];
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), 15);
        ASSERT_EQ(std::string(head, sizeof head), "HTTP/1.1 200 OK");
        sockets.push_back(fd);
    }
    expectResponsive(server.port);
    const long grown = residentKiB() - before;
    // Holding the file per client would be 600 MiB.
    EXPECT_LT(grown, 32 * 1024) << grown << " KiB";
    for (int fd : sockets) ::close(fd);
    const std::string whole = rawExchange(
        server.port, "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 20000);
    const size_t body = whole.find("\r\n\r\n") + 4;
    EXPECT_EQ(whole.size() - body, static_cast<size_t>(kSize));
    EXPECT_EQ(whole.substr(whole.size() - 4), "TAIL");
}

// A client that resets its connection in the middle of an answer (a cancelled download) ends
// that connection alone. This test program leaves SIGPIPE at its default, so a write that
// raised it would end the program.
TEST(HttpHostile, ClientsThatResetMidAnswerEndOnlyTheirConnection) {
    testing_support::TempDir archiveDir("orvex-reset"), pageDir("orvex-reset-page");
    const std::string archive = archiveDir.path.string();
    const int64_t t0 = micros("2026-05-10T00:00:00");
    writeArchive(
        archive, packRecords("XX", "ORVX", "", "EHZ", 100, t0, 0, 2 * 3600 * 100, [](int64_t i) {
            return static_cast<int32_t>((static_cast<uint64_t>(i) * 2654435761u) % 1000003) -
                   500000;
        }));
    const std::string page = pageDir.path.string();
    std::ofstream(page + "/big.bin").flush();
    std::filesystem::resize_file(page + "/big.bin", 8 * 1024 * 1024);
    HttpConfig config;
    config.archiveRoot = archive;
    config.webRoot = page;
    TestServer server(config);
    const std::string targets[] = {
        "/fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T02:00:00", "/big.bin"};
    for (int round = 0; round < 24; ++round) {
        const int fd = connectTo(server.port, 8192);
        ASSERT_GE(fd, 0);
        const std::string request = "GET " + targets[round % 2] + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Read a part of the answer, then go: half the time with a reset at once, half with a
        // close that leaves the rest unread.
        std::string got;
        char buf[4096];
        const size_t want = 512 + static_cast<size_t>(round) * 9000;
        while (got.size() < want) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ASSERT_GE(got.size(), want) << round;
        if (round % 4 < 2) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
    }
    EXPECT_TRUE(waitFor([&] { return httpClients(server) == 0; }, 10000)) << httpClients(server);
    HttpReply after = httpRequest(
        server.port, "GET", "/fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T00:01:00");
    EXPECT_EQ(after.status, 200);
    EXPECT_FALSE(decodeMiniseed(after.body).empty());
}

// A body is read only when its framing is one this server takes: otherwise the answer comes
// before any of it and the connection closes, so nothing of the body is taken for a request.
TEST(HttpHostile, TransferCodingsAreReadOrRefusedAsHttpRequires) {
    const std::string smuggled = "GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string post = "POST /fdsnws/station/1/query HTTP/1.1\r\nHost: x\r\n";
    const std::string line = "XX ORVX * * * *\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", line.size());
    const std::string chunk = std::string(size) + "\r\n" + line + "\r\n0\r\n\r\n";
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        // Chunked alone is read: the station service answers the selection.
        {post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunk, 200},
        {post + "Transfer-Encoding: CHUNKED\r\nConnection: close\r\n\r\n" + chunk, 200},
        // A coding this server does not decode, chunked last: 501.
        {post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk + smuggled, 501},
        {post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + smuggled,
         501},
        {post + "Transfer-Encoding: identity;q=1 , chunked\r\n\r\n" + chunk + smuggled, 501},
        // No length that can be trusted: 400.
        {post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400},
        {post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
        {post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunk + smuggled, 400},
        {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk +
             smuggled,
         400},
        {post + "Transfer-Encoding: ,\r\n\r\n" + smuggled, 400},
        {post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" + chunk + smuggled, 400},
        {"POST /fdsnws/station/1/query HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk +
             smuggled,
         400},
    };
    HttpConfig config;
    config.station.network = "XX";
    config.station.station = "ORVX";
    TestServer server(config);
    appendRecord(server.ring,
                 packRecords("XX", "ORVX", "", "EHZ", 100, micros("2026-05-10"), 0, 100).front());
    for (const Case& c : cases) {
        const std::string reply = rawExchange(server.port, c.request);
        ASSERT_GE(reply.size(), 12u) << c.request;
        EXPECT_EQ(reply.substr(9, 3), std::to_string(c.status)) << c.request;
        // One answer, then the connection closed: the smuggled request is never answered.
        size_t answers = 0;
        for (size_t at = reply.find("\r\nServer: ORVEX\r\n"); at != std::string::npos;
             at = reply.find("\r\nServer: ORVEX\r\n", at + 1))
            ++answers;
        EXPECT_EQ(answers, 1u) << c.request << "\n" << reply;
    }
    expectResponsive(server.port);
}

TEST(HttpHostile, HeaderFloodsAndHugeBodiesAreRefused) {
    HttpConfig config;
    TestServer server(config);
    std::string headers;
    for (int i = 0; i < 100; ++i)
        headers += "X-Flood-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    EXPECT_EQ(httpRequest(server.port, "GET", "/status.json", "", headers).status, 431);
    // A header line that never ends is cut at the limit, not buffered.
    std::string endless = "GET / HTTP/1.1\r\nX-Endless: " + std::string(1 << 20, 'b');
    const std::string reply = rawExchange(server.port, endless, 3000);
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 431"), 0) << reply.substr(0, 40);
    // A long target is part of the header.
    EXPECT_EQ(httpRequest(server.port, "GET", "/" + std::string(10000, 'x')).status, 431);
    EXPECT_EQ(
        httpRequest(server.port, "POST", "/fdsnws/dataselect/1/query", std::string(65 * 1024, '#'))
            .status,
        413);
    EXPECT_EQ(
        rawExchange(server.port, "\x16\x03\x01\x02\x00junk\r\n\r\n").compare(0, 12, "HTTP/1.1 400"),
        0);
    expectResponsive(server.port);
}

TEST(HttpHostile, AThousandIdleConnectionsHoldTheLimitAndAreDroppedInTime) {
    HttpConfig config;
    config.limits.requestTimeout = std::chrono::milliseconds(1500);
    TestServer server(config);
    std::vector<int> sockets;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(server.port);
        ASSERT_GE(fd, 0) << i;
        sockets.push_back(fd);
    }
    ASSERT_TRUE(waitFor([&] { return httpClients(server) == 256; }, 3000)) << httpClients(server);
    // The connections past the limit are told so and closed at once.
    int refused = 0;
    for (size_t i = 256; i < sockets.size(); ++i) {
        bool closed = false;
        const std::string got = drain(sockets[i], 1000, &closed);
        refused += got.compare(0, 12, "HTTP/1.1 503") == 0 && closed;
    }
    EXPECT_EQ(refused, 1000 - 256);
    // The idle ones are dropped after the request time-out; then new clients get in.
    EXPECT_TRUE(waitFor([&] { return httpClients(server) == 0; }, 4000)) << httpClients(server);
    expectResponsive(server.port);
    for (int fd : sockets) ::close(fd);
}

// What one request on an open connection gets: the status line's code (0: none), and whether
// the server closed the connection.
int statusOn(int fd, const std::string& request, bool* closed) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string got = drain(fd, 300, closed);
    return got.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(got.substr(9, 3)) : 0;
}

// One address may hold only so many connections (loopback only when asked, as a remote peer's
// stand-in); a WebSocket keeps the place of the connection it came on, and a place freed is
// taken again.
TEST(HttpHostile, ConnectionsPerAddressAreLimitedLoopbackOnlyWhenAsked) {
    const std::string status = "GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string upgrade =
        "GET /seedlink HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    struct Case {
        bool limitLoopback;
        size_t perAddress;
        int accepted;  // of 5
    };
    for (const Case& c : {Case{true, 3, 3}, Case{false, 3, 5}, Case{true, 0, 5}}) {
        SCOPED_TRACE(std::to_string(c.limitLoopback) + " " + std::to_string(c.perAddress));
        HttpConfig config;
        config.limits.limitLoopback = c.limitLoopback;
        config.limits.maxConnectionsPerAddress = c.perAddress;
        TestServer server(config);
        std::vector<int> open;
        int accepted = 0;
        for (int i = 0; i < 5; ++i) {
            const int fd = connectTo(server.port);
            ASSERT_GE(fd, 0);
            bool closed = false;
            const int code = statusOn(fd, status, &closed);
            if (code == 200) {
                ++accepted;
                EXPECT_FALSE(closed);
                open.push_back(fd);
            } else {
                EXPECT_EQ(code, 503);
                EXPECT_TRUE(closed);
                ::close(fd);
            }
        }
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted != 3) {
            for (int fd : open) ::close(fd);
            continue;
        }
        // A place freed goes to a WebSocket client, which keeps it after its upgrade.
        ::close(open.front());
        open.erase(open.begin());
        ASSERT_TRUE(waitFor([&] { return httpClients(server) == 2; }, 2000));
        const int ws = connectTo(server.port);
        bool closed = false;
        EXPECT_EQ(statusOn(ws, upgrade, &closed), 101);
        const int more = connectTo(server.port);
        EXPECT_EQ(statusOn(more, status, &closed), 503);
        ::close(more);
        ::close(ws);
        ASSERT_TRUE(waitFor(
            [&] {
                std::lock_guard lock(server.status.mutex);
                return server.status.seedlinkClients == 0;
            },
            2000));
        const int again = connectTo(server.port);
        EXPECT_EQ(statusOn(again, status, &closed), 200);
        ::close(again);
        for (int fd : open) ::close(fd);
    }
}

TEST(HttpHostile, AClientThatReadsNothingIsDroppedAndDelaysNoOne) {
    testing_support::TempDir scratch("orvex-stall");
    const std::string archive = scratch.path.string();
    // Six hours at 100 samples/s of noise that packs to 4 bytes a sample: far more than the
    // socket buffers hold.
    const int64_t t0 = micros("2026-05-10T00:00:00");
    writeArchive(
        archive, packRecords("XX", "ORVX", "", "EHZ", 100, t0, 0, 6 * 3600 * 100, [](int64_t i) {
            return static_cast<int32_t>((static_cast<uint64_t>(i) * 2654435761u) % 1000003) -
                   500000;
        }));
    HttpConfig config;
    config.archiveRoot = archive;
    config.limits.writeTimeout = std::chrono::milliseconds(1000);
    config.limits.maxConcurrentRequests = 1;
    TestServer server(config);

    const int fd = connectTo(server.port, 4096);
    const std::string request =
        "GET /fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T06:00:00 HTTP/1.1\r\n"
        "Host: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(waitFor([&] { return httpClients(server) == 1; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // While it stalls, the one archive slot is taken: another request is told to come back,
    // and everything else is answered at once.
    HttpReply busy = httpRequest(
        server.port, "GET", "/fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T00:01:00");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.headers["retry-after"], "5");
    expectResponsive(server.port);
    // The write time-out ends it; the slot is free again.
    EXPECT_TRUE(waitFor([&] { return httpClients(server) == 0; }, 4000));
    bool closed = false;
    const std::string got = drain(fd, 3000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(),
              std::filesystem::file_size(archive + "/2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.130"))
        << "the answer was cut short";
    ::close(fd);
    HttpReply after = httpRequest(
        server.port, "GET", "/fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T00:01:00");
    EXPECT_EQ(after.status, 200);
    EXPECT_FALSE(decodeMiniseed(after.body).empty());
}

TEST(HttpHostile, SlowRequestsAreCutOffAndKeptConnectionsServeSeveralRequests) {
    HttpConfig config;
    config.limits.requestTimeout = std::chrono::milliseconds(800);
    config.limits.idleTimeout = std::chrono::milliseconds(800);
    TestServer server(config);
    // One byte every 200 ms never finishes a request within its time.
    const int slow = connectTo(server.port);
    const std::string partial = "GET /status.json HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
    bool closed = false;
    const auto start = Clock::now();
    for (int i = 0; i < 10 && !closed; ++i) {
        ::send(slow, "a", 1, MSG_NOSIGNAL);
        drain(slow, 200, &closed);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1800));
    ::close(slow);
    // Two requests on one connection get two answers.
    const std::string two =
        "GET /events.json HTTP/1.1\r\nHost: x\r\n\r\nGET /status.json HTTP/1.1\r\nHost: x\r\n"
        "Connection: close\r\n\r\n";
    const std::string replies = rawExchange(server.port, two);
    EXPECT_NE(replies.find("\r\n\r\n{\"events\":[],\"ratios\":{}}"), std::string::npos) << replies;
    EXPECT_NE(replies.find("\"state\":\"stopped\""), std::string::npos) << replies;
}

TEST(HttpStatus, ReportsTheStationAndItsState) {
    HttpConfig config;
    config.station.network = "XX";
    config.station.station = "ORVX";
    config.station.latitude = 46.5;
    config.eventsJson = [](const EventsQuery&) {
        return std::string("{\"events\":[{\"start\":\"2026-05-10T00:00:00Z\"}]}");
    };
    TestServer server(config);
    {
        std::lock_guard lock(server.status.mutex);
        const int64_t failed = micros("2026-05-10T00:00:01");
        noteTrace(server.status.acquisition, AcquisitionState::Trace::Running, failed - 1);
        noteTrace(server.status.acquisition, AcquisitionState::Trace::BackingOff, failed);
        server.status.lastError = "recorder \"COM1\" does not respond";
        server.status.retryMicros = micros("2026-05-10T00:00:04");
        server.status.seedlinkClients = 3;
    }
    HttpReply reply = httpRequest(server.port, "GET", "/status.json");
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    for (const std::string part :
         {"\"network\":\"XX\"", "\"station\":\"ORVX\"", "\"streams\":[]", "\"latitude\":46.5",
          "\"state\":\"retrying\"", "\"stateSince\":\"2026-05-10T00:00:01.000000Z\"",
          "\"lastError\":\"recorder \\\"COM1\\\" does not respond\"",
          "\"retryAt\":\"2026-05-10T00:00:04.000000Z\"", "\"lastSample\":null",
          "\"clients\":{\"seedlink\":3,\"http\":1}"})
        EXPECT_NE(reply.body.find(part), std::string::npos) << part << "\n" << reply.body;
    EXPECT_EQ(httpRequest(server.port, "GET", "/events.json").body,
              "{\"events\":[{\"start\":\"2026-05-10T00:00:00Z\"}]}");
}

TEST(HttpEndpoint, ParsesPortAndAddress) {
    struct {
        std::string text;
        std::string address;
        int port;  // 0 = refused
    } cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0.0.0.0:8080", "0.0.0.0", 8080},
        {"[::1]:80", "::1", 80},
        {"192.168.1.20:18080", "192.168.1.20", 18080},
        {"0", "", 0},
        {"65536", "", 0},
        {"host.example:80", "", 0},
        {"8080x", "", 0},
        {"", "", 0},
        {"[::1]80", "", 0},
    };
    for (const auto& c : cases) {
        ListenAddress endpoint;
        const std::string error = parseListenAddress("--http", c.text, endpoint);
        EXPECT_EQ(error.empty(), c.port != 0) << c.text << ": " << error;
        if (c.port) {
            EXPECT_EQ(endpoint.address, c.address);
            EXPECT_EQ(endpoint.port, c.port);
        }
    }
}

}  // namespace
}  // namespace orvex::station::test
