// The server against hostile clients, through real sockets: traversal in every spelling,
// oversized headers and bodies, idle connections past the limit, and a client that asks for a
// day of data and reads none of it. After each the server answers the next client at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "http_test_support.h"

namespace orvex::station::test {
namespace {

using Clock = std::chrono::steady_clock;

// Connects to the server on the loopback address and returns the descriptor, which the caller must
// close, or -1. A receiveBuffer of 0 keeps the system's default size.
int openSocket(unsigned short port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The size has to be set before connect, because TCP settles the scale of its receive window
    // while the connection is made.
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

// What the server has sent on `fd` within `ms`, and whether it closed.
std::string drain(int fd, int ms, bool* closed = nullptr) {
    std::string out;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    // Cleared first, so that the flag speaks of this call alone when a caller passes the same
    // variable again.
    if (closed) *closed = false;
    while (Clock::now() < until) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        // The time left can reach zero or less between the loop's test and here. A negative value
        // would make poll wait without end, so at least 1 ms is asked for. A time-out leaves
        // closed false.
        if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed. poll reports either as an event, so they are seen here.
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
    // The time covers connecting, sending and reading the reply, so a delay in any of them counts.
    const auto start = Clock::now();
    HttpReply reply = httpRequest(port, "GET", "/status.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

int httpClients(TestServer& server) {
    // The server's own thread changes the count while the test runs, so it is read under the
    // mutex.
    std::lock_guard lock(server.status.mutex);
    return server.status.httpClients;
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the deadline catches a change during the last sleep, and makes sure the
    // condition is tested at least once even with ms at 0.
    return condition();
}

TEST(HttpHostile, PageFilesAreServedAndTraversalInAnySpellingIsRefused) {
    const std::string dir = tempDir("web");
    std::filesystem::create_directories(dir + "/web/js");
    std::ofstream(dir + "/web/index.html") << "<html>drum</html>";
    std::ofstream(dir + "/web/js/app.js") << "console.log(1)";
    // This file lies beside the web root, one level above what may be served, so a single step up
    // that got through would show its text.
    std::ofstream(dir + "/secret.txt") << "SECRET";
    HttpConfig config;
    config.webRoot = dir + "/web";
    TestServer server(config);

    // An empty content type or body means that it is not compared. A directory gives 404 like a
    // missing file, and the query string plays no part in finding the file.
    struct Case {
        std::string target;
        int status;
        std::string contentType;
        std::string body;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<html>drum</html>"},
        {"/index.html", 200, "text/html; charset=utf-8", "<html>drum</html>"},
        {"/js/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
        {"/js/app.js?v=3", 200, "text/javascript; charset=utf-8", "console.log(1)"},
        {"/missing.css", 404, "", ""},
        {"/js", 404, "", ""},
    };
    for (const Case& c : cases) {
        HttpReply reply = httpRequest(server.port, "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (!c.contentType.empty()) {
            EXPECT_EQ(reply.headers["content-type"], c.contentType);
        }
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << c.target;
        }
    }
    // The spellings vary what is encoded: %2e is a dot, %2f a slash, %5c a backslash and %00 a
    // zero byte. %zz is no valid escape, and the last target lacks the leading slash.
    for (const std::string target :
         {"/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
          "/js/%2e%2e%2f%2e%2e%2fsecret.txt", "/..%2fsecret.txt", "/.%2e/secret.txt",
          "/js%5c..%5c..%5csecret.txt", "/%00/secret.txt", "/%zz", "relative/../x"}) {
        HttpReply reply = httpRequest(server.port, "GET", target);
        // 400 and not 404: the path is refused as such, and not looked up and missed.
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << target;
    }
    // HEAD gives the headers alone, other methods are refused.
    HttpReply head = httpRequest(server.port, "HEAD", "/");
    EXPECT_EQ(head.status, 200);
    // The length of the body that GET would send: <html>drum</html> has 17 characters.
    EXPECT_EQ(head.headers["content-length"], "17");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(httpRequest(server.port, "DELETE", "/").status, 405);
    std::filesystem::remove_all(dir);
}

TEST(HttpHostile, HeaderFloodsAndHugeBodiesAreRefused) {
    HttpConfig config;
    TestServer server(config);
    std::string headers;
    // Each line is about 114 bytes, some 11 KB in all. No single line is long, so it is their
    // total that is refused.
    for (int i = 0; i < 100; ++i)
        headers += "X-Flood-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    EXPECT_EQ(httpRequest(server.port, "GET", "/status.json", "", headers).status, 431);
    // A header line that never ends is cut at the limit, not buffered.
    std::string endless = "GET / HTTP/1.1\r\nX-Endless: " + std::string(1 << 20, 'b');
    const std::string reply = rawExchange(server.port, endless, 3000);
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 431"), 0) << reply.substr(0, 40);
    // A long target is part of the header.
    EXPECT_EQ(httpRequest(server.port, "GET", "/" + std::string(10000, 'x')).status, 431);
    // The body is no valid selection either, so 413 in place of 400 shows that its size is judged
    // before its contents.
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
    // Shortened so that the test can wait for the time-out. It still has to be long enough for all
    // the connections to be opened and the refusals read before the first ones are dropped.
    config.limits.requestTimeout = std::chrono::milliseconds(1500);
    TestServer server(config);
    std::vector<int> sockets;
    for (int i = 0; i < 1000; ++i) {
        const int fd = openSocket(server.port);
        ASSERT_GE(fd, 0) << i;
        sockets.push_back(fd);
    }
    // 256 is the limit on clients, left at its default here.
    ASSERT_TRUE(waitFor([&] { return httpClients(server) == 256; }, 3000)) << httpClients(server);
    // The connections past the limit are told so and closed at once.
    int refused = 0;
    // Connections are taken in the order they were made, so the first 256 hold the places and
    // those from index 256 on are refused.
    for (size_t i = 256; i < sockets.size(); ++i) {
        bool closed = false;
        const std::string got = drain(sockets[i], 1000, &closed);
        // Adds 1 only when the 503 arrived and the connection was closed as well.
        refused += got.compare(0, 12, "HTTP/1.1 503") == 0 && closed;
    }
    EXPECT_EQ(refused, 1000 - 256);
    // The idle ones are dropped after the request time-out; then new clients get in.
    EXPECT_TRUE(waitFor([&] { return httpClients(server) == 0; }, 4000)) << httpClients(server);
    expectResponsive(server.port);
    // The test closes its ends only now, so the fall to zero above was the server's doing.
    for (int fd : sockets) ::close(fd);
}

TEST(HttpHostile, AClientThatReadsNothingIsDroppedAndDelaysNoOne) {
    const std::string archive = tempDir("stall");
    // Six hours at 100 samples/s of noise that packs to 4 bytes a sample: far more than the
    // socket buffers hold.
    const int64_t t0 = micros("2026-05-10T00:00:00");
    writeArchive(
        archive, packRecords("XX", "ORVX", "", "EHZ", 100, t0, 0, 6 * 3600 * 100, [](int64_t i) {
            // Multiplying by a large odd number scatters neighbouring values, so their differences
            // do not pack small: i = 0 gives -500000 and i = 1 gives 427799 - 500000 = -72201. The
            // 64-bit product has ample room for the 2,160,000 samples, about 8.6 MB at 4 bytes
            // each.
            return static_cast<int32_t>((static_cast<uint64_t>(i) * 2654435761u) % 1000003) -
                   500000;
        }));
    HttpConfig config;
    config.archiveRoot = archive;
    config.limits.writeTimeout = std::chrono::milliseconds(1000);
    // With a single slot, one stalled client is enough to use up the archive's whole capacity.
    config.limits.maxConcurrentRequests = 1;
    TestServer server(config);

    // A small receive buffer makes the server's sending stall early.
    const int fd = openSocket(server.port, 4096);
    const std::string request =
        "GET /fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T06:00:00 HTTP/1.1\r\n"
        "Host: x\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
    // test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(waitFor([&] { return httpClients(server) == 1; }, 2000));
    // Time for the reply to start and fill the buffers. It must stay well below the write time-out
    // of 1000 ms, or the slot would be free again before the next request asks for it.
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
    // What the buffers still held is read first, and after it comes the close.
    const std::string got = drain(fd, 3000, &closed);
    EXPECT_TRUE(closed);
    // The window covers all the data of the day file, number 130 for May 10th, so a complete
    // answer could not be smaller than that file.
    EXPECT_LT(got.size(),
              std::filesystem::file_size(archive + "/2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.130"))
        << "the answer was cut short";
    ::close(fd);
    // The request that was refused above, sent again now that the slot has been given back.
    HttpReply after = httpRequest(
        server.port, "GET", "/fdsnws/dataselect/1/query?start=2026-05-10&end=2026-05-10T00:01:00");
    EXPECT_EQ(after.status, 200);
    EXPECT_FALSE(decodeMiniseed(after.body).empty());
    std::filesystem::remove_all(archive);
}

TEST(HttpHostile, SlowRequestsAreCutOffAndKeptConnectionsServeSeveralRequests) {
    HttpConfig config;
    config.limits.requestTimeout = std::chrono::milliseconds(800);
    config.limits.idleTimeout = std::chrono::milliseconds(800);
    TestServer server(config);
    // One byte every 200 ms never finishes a request within its time.
    const int slow = openSocket(server.port);
    // The header is left open in the middle of a line, so each further byte only lengthens it.
    const std::string partial = "GET /status.json HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
    bool closed = false;
    const auto start = Clock::now();
    // At most ten rounds of up to 200 ms, about 2 s. drain does the waiting and also notices the
    // close, which ends the loop.
    for (int i = 0; i < 10 && !closed; ++i) {
        ::send(slow, "a", 1, MSG_NOSIGNAL);
        drain(slow, 200, &closed);
    }
    EXPECT_TRUE(closed);
    // The 800 ms count from the start of the request. If each byte started them anew, the
    // connection would outlast the loop.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1800));
    ::close(slow);
    // Two requests on one connection get two answers.
    const std::string two =
        "GET /events.json HTTP/1.1\r\nHost: x\r\n\r\nGET /status.json HTTP/1.1\r\nHost: x\r\n"
        "Connection: close\r\n\r\n";
    const std::string replies = rawExchange(server.port, two);
    // With no source of events configured the list is an empty array, which follows the blank line
    // after the headers directly.
    EXPECT_NE(replies.find("\r\n\r\n[]"), std::string::npos) << replies;
    EXPECT_NE(replies.find("\"state\":\"stopped\""), std::string::npos) << replies;
}

TEST(HttpStatus, ReportsTheStationAndItsState) {
    HttpConfig config;
    config.station.network = "XX";
    config.station.station = "ORVX";
    config.station.latitude = 46.5;
    config.streams = {{"XX", "ORVX", "", "EHZ"}};
    // The server sends this text as it stands; the last check of the test compares it whole.
    config.eventsJson = [] { return std::string("[{\"time\":\"2026-05-10T00:00:00Z\"}]"); };
    TestServer server(config);
    {
        // The inner block releases the mutex before the request goes out, so that the server is
        // not kept waiting for it.
        std::lock_guard lock(server.status.mutex);
        server.status.state = "retrying";
        server.status.lastError = "recorder \"COM1\" does not respond";
        server.status.retryMicros = micros("2026-05-10T00:00:04");
        server.status.seedlinkClients = 3;
    }
    HttpReply reply = httpRequest(server.port, "GET", "/status.json");
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    // Quotes in the error text must come out escaped, a sample time that was never set is null,
    // and the one HTTP client is the connection asking.
    for (const std::string part :
         {"\"network\":\"XX\"", "\"station\":\"ORVX\"", "\"streams\":[\"XX_ORVX__EHZ\"]",
          "\"latitude\":46.5", "\"state\":\"retrying\"",
          "\"lastError\":\"recorder \\\"COM1\\\" does not respond\"",
          "\"retryAt\":\"2026-05-10T00:00:04.000000Z\"", "\"lastSample\":null",
          "\"clients\":{\"seedlink\":3,\"http\":1}"})
        EXPECT_NE(reply.body.find(part), std::string::npos) << part << "\n" << reply.body;
    EXPECT_EQ(httpRequest(server.port, "GET", "/events.json").body,
              "[{\"time\":\"2026-05-10T00:00:00Z\"}]");
}

TEST(HttpEndpoint, ParsesPortAndAddress) {
    // A port alone means the loopback address. An IPv6 address needs brackets, which are not kept,
    // and a colon before the port. Ports run from 1 to 65535, and host names are refused, since
    // only numeric addresses are taken.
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
        HttpEndpoint endpoint;
        const std::string error = parseHttpEndpoint(c.text, endpoint);
        // The error text must be empty exactly when the case expects success. After a refusal the
        // endpoint is not looked at.
        EXPECT_EQ(error.empty(), c.port != 0) << c.text << ": " << error;
        if (c.port) {
            EXPECT_EQ(endpoint.address, c.address);
            EXPECT_EQ(endpoint.port, c.port);
        }
    }
}

}  // namespace
}  // namespace orvex::station::test
