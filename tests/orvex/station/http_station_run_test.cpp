// The real orvex as a station with its HTTP server, on the simulated recorder: the status it
// reports, the trigger's events, the channels the station service lists from its archive, and a
// dataselect answer that is exactly the archive's records, while acquisition goes on; clients
// that go away in the middle of an answer and silent WebSocket clients, which leave it acquiring
// and serving; and the installed program with its page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "program_child.h"
#include "station/common/utc_time.h"
#include "station_records.h"
#include "temp_dir.h"
#include "test_sockets.h"

namespace orvex::station::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::TempDir;

// Joins the raw bytes of the files lying directly in a folder with the extension .D, such as
// EHZ.D. Whatever else lies under the archive is left out.
std::string dayFilesBytes(const fs::path& archive) {
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(archive))
        if (e.is_regular_file() && e.path().parent_path().extension() == ".D")
            files.push_back(e.path());
    // Directory iteration has no set order. The run test compares from byte 0, so the requested
    // stream's files must sort first and in time order.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// The station's status once it is acquiring and has written more than `afterRecords` records
// (the last status read when that does not come within a minute).
HttpReply waitAcquiring(unsigned short port, long afterRecords) {
    HttpReply status;
    for (int i = 0; i < 600; ++i) {
        status = httpRequest(port, "GET", "/status.json");
        const size_t at = status.body.find("\"recordsWritten\":");
        if (status.body.find("\"state\":\"acquiring\"") != std::string::npos &&
            at != std::string::npos && std::stol(status.body.substr(at + 17)) > afterRecords)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

long recordsWritten(const HttpReply& status) {
    const size_t at = status.body.find("\"recordsWritten\":");
    return at == std::string::npos ? -1 : std::stol(status.body.substr(at + 17));
}

// Sends `request`, reads at least `bytes` of the answer, then goes away: with a reset at once
// when `reset`, else with a close that leaves the rest unread. False when the answer was
// shorter.
bool readPartThenGo(unsigned short port, const std::string& request, size_t bytes, bool reset) {
    const int fd = connectTo(port, 8192);
    if (fd < 0) return false;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    char buf[4096];
    while (got < bytes) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (reset) {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(fd);
    return got >= bytes;
}

// "2026,12,31,22,00,00" for SeedLink 3.1's TIME.
std::string seedLinkTime(int64_t micros) {
    std::string t = isoTimeNoZone(micros).substr(0, 19);
    for (char& c : t)
        if (c == '-' || c == 'T' || c == ':') c = ',';
    return t;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The string value of `"name":"..."` in the status document's archive object ("" when absent).
std::string archiveField(const std::string& body, const std::string& name) {
    const size_t object = body.find("\"archive\":{");
    if (object == std::string::npos) return "";
    const std::string key = "\"" + name + "\":";
    const size_t at = body.find(key, object);
    if (at == std::string::npos) return "";
    size_t from = at + key.size();
    if (body[from] == '"') {
        const size_t end = body.find('"', from + 1);
        return body.substr(from + 1, end - from - 1);
    }
    return body.substr(from, body.find_first_of(",}", from) - from);
}

// The status once `done` holds for it (the last one read after 30 s).
HttpReply waitStatus(unsigned short port, const std::function<bool(const std::string&)>& done) {
    HttpReply status;
    for (int i = 0; i < 300; ++i) {
        status = httpRequest(port, "GET", "/status.json");
        if (done(status.body)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

// What others do to the archive while the station writes it: a folder named events.csv where
// the trigger's file goes, bytes appended to the day file, the year's folder removed. The
// station starts and acquires anyway, keeps the other program's bytes in a file of their own,
// makes the folders again, and tells it in its log, the event log and /status.json.
TEST(HttpStationRun, TroubleInTheArchiveIsMendedAndReported) {
    TempDir scratch("orvex-archive-trouble");
    const fs::path dir = scratch.path;
    const fs::path archive = dir / "archive";
    fs::create_directories(archive / "events.csv");
    std::ofstream(dir / "com2.dev").flush();
    const unsigned short port = freePort();
    const std::vector<std::string> args{ORVEX_BINARY,  "--station",
                                        "--headless",  "--simulated-recorder",
                                        "--com2",      (dir / "com2.dev").string(),
                                        "--archive",   archive.string(),
                                        "--http",      std::to_string(port),
                                        "--trigger",   "1,10,4,1.5",
                                        "--event-log", (dir / "events.log").string()};
    Child orvex(dir, "orvex", args);
    HttpReply status = waitAcquiring(port, 2);
    ASSERT_EQ(archiveField(status.body, "state"), "writing") << status.body;
    const fs::path day = archiveField(status.body, "path");
    ASSERT_EQ(day.parent_path().parent_path().parent_path().parent_path().parent_path(), archive)
        << status.body;
    EXPECT_EQ(archiveField(status.body, "lastError"), "");
    EXPECT_EQ(archiveField(status.body, "lastErrorTime"), "null");

    // Another program's 100 bytes at the end of the day file.
    { std::ofstream(day, std::ios::binary | std::ios::app) << std::string(100, '#'); }
    const std::string changed = fileText(day);
    status = waitStatus(
        port, [](const std::string& b) { return archiveField(b, "filesMovedAside") == "1"; });
    ASSERT_EQ(archiveField(status.body, "filesMovedAside"), "1") << status.body;
    const std::string aside = archiveField(status.body, "lastMovedAside");
    EXPECT_EQ(aside.rfind(day.string() + ".changed-", 0), 0u) << aside;
    EXPECT_EQ(fileText(aside).substr(0, changed.size()), changed);
    EXPECT_NE(archiveField(status.body, "lastError").find("changed by another program"),
              std::string::npos)
        << status.body;
    EXPECT_NE(archiveField(status.body, "lastErrorTime"), "null");

    // The year's folder removed.
    const long before = std::stol(archiveField(status.body, "recordsWritten"));
    fs::remove_all(archive /
                   day.parent_path().parent_path().parent_path().parent_path().filename());
    status = waitStatus(port, [before](const std::string& b) {
        const std::string written = archiveField(b, "recordsWritten");
        return archiveField(b, "filesRecreated") == "1" && !written.empty() &&
               std::stol(written) > before + 1;
    });
    EXPECT_EQ(archiveField(status.body, "filesRecreated"), "1") << status.body;
    EXPECT_EQ(archiveField(status.body, "state"), "writing");
    EXPECT_EQ(archiveField(status.body, "sequenceError"), "");
    ASSERT_TRUE(fs::exists(day));
    EXPECT_GT(fs::file_size(day), 0u);
    EXPECT_EQ(fs::file_size(day) % 512, 0u);
    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(5s) && orvex.status == 0) << orvex.status.value_or(-1);

    const std::string err = fileText(dir / "orvex.err");
    EXPECT_NE(err.find("cannot open " + (archive / "events.csv").string()), std::string::npos)
        << err;
    EXPECT_NE(err.find("orvex: station: archive: " + day.string() + " was changed by another"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("orvex: station: archive: " + day.string() + " was removed"),
              std::string::npos)
        << err;
    const std::string events = fileText(dir / "events.log");
    EXPECT_NE(events.find("station: archive: " + day.string() + " was changed"), std::string::npos)
        << events;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

TEST(HttpStationRun, TheStationServesItsStatusChannelsAndArchivedRecords) {
    TempDir scratch("orvex-http-run");
    const fs::path dir = scratch.path;
    std::ofstream(dir / "com2.dev").flush();
    const unsigned short port = freePort();
    unsigned short seedlinkPort = freePort();
    while (seedlinkPort == port) seedlinkPort = freePort();
    const std::vector<std::string> args{ORVEX_BINARY,    "--station",
                                        "--headless",    "--simulated-recorder",
                                        "--com2",        (dir / "com2.dev").string(),
                                        "--archive",     (dir / "archive").string(),
                                        "--http",        std::to_string(port),
                                        "--seedlink",    std::to_string(seedlinkPort),
                                        "--coordinates", "46.5,-71.25,120",
                                        "--site",        "Test site",
                                        "--trigger",     "1,10,4,1.5"};
    Child orvex(dir, "orvex", args);
    // Acquiring, with a few records archived.
    HttpReply status;
    // (The first words wait some ten bursts for the recorder's clock to be fitted.)
    for (int i = 0; i < 700; ++i) {
        status = httpRequest(port, "GET", "/status.json");
        if (status.body.find("\"state\":\"acquiring\"") != std::string::npos &&
            status.body.find("\"recordsWritten\":0,") == std::string::npos &&
            status.body.find("\"recordsWritten\":1,") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(status.body.find("\"state\":\"acquiring\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"site\":\"Test site\""), std::string::npos) << status.body;
    // SeedLink describes the station by its site too.
    TestClient seedlink(seedlinkPort);
    seedlink.command("CAT");
    EXPECT_EQ(seedlink.line(), "XX ORVX  Test site");

    HttpReply channels =
        httpRequest(port, "GET", "/fdsnws/station/1/query?level=channel&format=text&cha=EHZ");
    EXPECT_EQ(channels.status, 200);
    EXPECT_NE(channels.body.find("\nXX|ORVX||EHZ|46.5|-71.25|120|0|0|-90|||||200|"),
              std::string::npos)
        << channels.body;

    // The trigger's list, with the ratio of the stream it watches.
    HttpReply events = httpRequest(port, "GET", "/events.json");
    EXPECT_EQ(events.body.rfind("{\"events\":[", 0), 0u) << events.body;
    EXPECT_NE(events.body.find("\"ratios\":{\"XX_ORVX__EHZ\":"), std::string::npos) << events.body;

    // Everything so far: the archive's records, each once and whole. The archive goes on
    // growing meanwhile, so the answer is its beginning.
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    HttpReply data = httpRequest(port, "GET",
                                 "/fdsnws/dataselect/1/query?net=XX&sta=ORVX&cha=EHZ&start=" +
                                     isoTimeNoZone(now - 3'600'000'000LL) +
                                     "&end=" + isoTimeNoZone(now + 60'000'000));
    ASSERT_EQ(data.status, 200);
    const std::string archived = dayFilesBytes(dir / "archive");
    ASSERT_GE(data.body.size(), 2u * 512);
    EXPECT_EQ(archived.compare(0, data.body.size(), data.body), 0);
    auto streams = decodeMiniseed(data.body);
    const auto& samples = streams["XX_ORVX__EHZ"];
    ASSERT_GT(samples.size(), 200u);
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_NEAR(static_cast<double>(samples[i].micros - samples[i - 1].micros), 5000, 1)
            << "sample " << i;

    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(5s) && orvex.status == 0);
}

// Bad HTTP options are refused at start with a message, before anything runs.
TEST(HttpStationRun, BadOptionsAreRefusedWithAMessage) {
    struct Case {
        std::string options;
        std::string message;
    } cases[] = {
        {"--http 99999", "Bad --http '99999'"},
        {"--http 1.2.3:80", "is not an IP address"},
        {"--coordinates 1,2,3", "give --http [ADDR:]PORT too"},
        {"--http 8080 --coordinates 91,0,0", "--coordinates: Bad coordinates"},
        {"--http 8080 --sensitivity 0", "--sensitivity: Bad sensitivity"},
        {"--http 8080 --site=", "--site: give the site's name"},
        {"--site Cellar", "--site names the station to --http and --seedlink"},
    };
    for (const Case& c : cases) {
        const std::string command =
            std::string(ORVEX_BINARY) + " --headless " + c.options + " 2>&1 >/dev/null";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buf[1024];
        while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.options;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.options << ": " << output;
    }
}

// `cmake --install` puts the programs in bin/ and the page in share/orvex/web, and the installed
// orvex serves that page without being told where it is.
TEST(HttpStationRun, TheInstalledProgramServesTheInstalledPage) {
    if (!fs::exists(fs::path(BUILD_DIR) / "web" / "index.html"))
        GTEST_SKIP() << "the page is not built (WITH_WEB off or no node)";
    TempDir scratch("orvex-install");
    const fs::path dir = scratch.path;
    const fs::path prefix = dir / "prefix";
    const std::string install = std::string(CMAKE_COMMAND) + " --install '" + BUILD_DIR +
                                "' --prefix '" + prefix.string() + "' > '" +
                                (dir / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    for (const char* program : {"orvex", "recsim", "torval", "sudsinfo"})
        EXPECT_EQ(::access((prefix / "bin" / program).c_str(), X_OK), 0) << program;
    const fs::path page = prefix / "share" / "orvex" / "web" / "index.html";
    ASSERT_TRUE(fs::exists(page));
    // A mark in the installed copy tells it from the build's.
    std::ofstream(page, std::ios::app) << "<!-- installed -->\n";
    std::ofstream(dir / "com2.dev").flush();

    const unsigned short port = freePort();
    Child orvex(dir, "orvex",
                {(prefix / "bin" / "orvex").string(), "--station", "--headless",
                 "--simulated-recorder", "--com2", (dir / "com2.dev").string(), "--archive",
                 (dir / "archive").string(), "--http", std::to_string(port)});
    HttpReply index;
    for (int i = 0; i < 150 && index.status == 0; ++i) {
        index = httpRequest(port, "GET", "/");
        if (index.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("<!-- installed -->"), std::string::npos) << index.body;
    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(5s) && orvex.status == 0);
}

// Downloads cancelled in the middle (curl ... | head -c 512) and SeedLink clients over TCP and
// WebSocket that reset in the middle of their data each end their own connection; the station
// goes on acquiring and serving, and stops cleanly afterwards.
TEST(HttpStationRun, ClientsThatGoAwayMidAnswerLeaveTheStationAcquiring) {
    TempDir scratch("orvex-run-reset");
    const fs::path dir = scratch.path;
    std::ofstream(dir / "com2.dev").flush();
    // The last 70 minutes of EHZ up to a minute ago, in samples that pack to 4 bytes each
    // (about 2 MB): the answers and the ring reloaded from it are far larger than the sockets'
    // buffers.
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t t0 = now - 71 * 60'000'000LL;
    writeArchive(
        (dir / "archive").string(),
        packRecords("XX", "ORVX", "", "EHZ", 100, t0, 0, 70 * 60 * 100, [](int64_t i) {
            return static_cast<int32_t>((static_cast<uint64_t>(i) * 2654435761u) % 1000003) -
                   500000;
        }));
    const unsigned short port = freePort(), seedlink = freePort();
    Child orvex(dir, "orvex",
                {ORVEX_BINARY, "--station", "--headless", "--simulated-recorder", "--com2",
                 (dir / "com2.dev").string(), "--archive", (dir / "archive").string(), "--http",
                 std::to_string(port), "--seedlink", std::to_string(seedlink)});
    HttpReply status = waitAcquiring(port, 1);
    ASSERT_NE(status.body.find("\"state\":\"acquiring\""), std::string::npos) << status.body;

    const std::string query = "/fdsnws/dataselect/1/query?net=XX&sta=ORVX&cha=EHZ&start=" +
                              isoTimeNoZone(t0 - 60'000'000) + "&end=" + isoTimeNoZone(now);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("download " + std::to_string(round));
        EXPECT_TRUE(readPartThenGo(port, "GET " + query + " HTTP/1.1\r\nHost: x\r\n\r\n",
                                   512 + static_cast<size_t>(round) * 7000, round % 2 == 0));
        ASSERT_FALSE(orvex.wait(0ms)) << "exit status " << orvex.status.value_or(-1);
    }
    const std::string commands =
        "STATION ORVX XX\r\nSELECT EHZ\r\nTIME " + seedLinkTime(t0 - 60'000'000) + "\r\nEND\r\n";
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("SeedLink " + std::to_string(round));
        EXPECT_TRUE(readPartThenGo(seedlink, commands, 20'000 + round * 30'000, round % 2 == 0));
        ASSERT_FALSE(orvex.wait(0ms)) << "exit status " << orvex.status.value_or(-1);
    }
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("WebSocket " + std::to_string(round));
        asio::io_context io;
        websocket::stream<tcp::socket> ws{io};
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws.handshake("127.0.0.1", "/seedlink");
        ws.text(true);
        ws.write(asio::buffer(commands));
        size_t got = 0;
        while (got < 20'000 + static_cast<size_t>(round) * 30'000) {
            beast::flat_buffer buffer;
            ws.read(buffer);
            got += buffer.size();
        }
        if (round % 2 == 0) ws.next_layer().set_option(asio::socket_base::linger(true, 0));
        ws.next_layer().close();
        ASSERT_FALSE(orvex.wait(0ms)) << "exit status " << orvex.status.value_or(-1);
    }

    // Still acquiring, still writing records, still answering whole.
    const long written = recordsWritten(httpRequest(port, "GET", "/status.json"));
    status = waitAcquiring(port, written);
    EXPECT_GT(recordsWritten(status), written) << status.body;
    HttpReply data = httpRequest(port, "GET", query);
    EXPECT_EQ(data.status, 200);
    const auto samples = decodeMiniseed(data.body)["XX_ORVX__EHZ"];
    EXPECT_GE(samples.size(), 70u * 60 * 100);
    EXPECT_EQ(rawExchange(seedlink, "HELLO\r\n", 2000).compare(0, 10, "SeedLink v"), 0);
    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(5s) && orvex.status == 0) << orvex.status.value_or(-1);
}

// 32 WebSocket clients that open /seedlink and never send a command (answering pings, as
// browsers do) hold every WebSocket slot only until the SeedLink handshake time of 30 s runs
// out; then a newcomer is served.
TEST(HttpStationRun, SilentWebSocketClientsAreDroppedAtTheHandshakeTimeOut) {
    TempDir scratch("orvex-run-silent");
    const fs::path dir = scratch.path;
    std::ofstream(dir / "com2.dev").flush();
    const unsigned short port = freePort();
    Child orvex(dir, "orvex",
                {ORVEX_BINARY, "--station", "--headless", "--simulated-recorder", "--com2",
                 (dir / "com2.dev").string(), "--http", std::to_string(port)});
    ASSERT_NE(waitAcquiring(port, -1).status, 0);

    asio::io_context io;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> silent;
    for (int i = 0; i < 32; ++i) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
        ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws->handshake("127.0.0.1", "/seedlink");
        silent.push_back(std::move(ws));
    }
    const auto connected = std::chrono::steady_clock::now();
    auto newcomer = [&] {
        websocket::stream<tcp::socket> ws{io};
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        beast::error_code ec;
        ws.handshake("127.0.0.1", "/seedlink", ec);
        if (ec) return std::string("refused");
        ws.text(true);
        ws.write(asio::buffer(std::string("HELLO\r\n")));
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        return ec ? std::string("no answer") : beast::buffers_to_string(buffer.data());
    };
    EXPECT_EQ(newcomer(), "refused");
    // Each silent client reads (so pings are answered) until the server closes it.
    std::atomic<int> closed{0};
    std::vector<beast::flat_buffer> buffers(silent.size());
    std::function<void(size_t)> readOn = [&](size_t i) {
        silent[i]->async_read(buffers[i], [&, i](beast::error_code ec, size_t) {
            buffers[i].consume(buffers[i].size());
            if (ec) {
                ++closed;
                return;
            }
            readOn(i);
        });
    };
    for (size_t i = 0; i < silent.size(); ++i) readOn(i);
    std::thread reader([&] { io.run_for(std::chrono::seconds(90)); });
    while (closed < 32 && std::chrono::steady_clock::now() - connected < std::chrono::seconds(90))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - connected;
    io.stop();
    reader.join();
    EXPECT_EQ(closed, 32);
    // Not before their time: the time-out is that of the handshake, 30 s from each upgrade.
    EXPECT_GE(waited, std::chrono::seconds(25));
    io.restart();
    EXPECT_EQ(newcomer().compare(0, 10, "SeedLink v"), 0);
    orvex.signal(SIGTERM);
    EXPECT_TRUE(orvex.wait(5s) && orvex.status == 0) << orvex.status.value_or(-1);
}

}  // namespace
}  // namespace orvex::station::test
