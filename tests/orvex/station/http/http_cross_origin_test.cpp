// What every FDSN answer carries whatever the service: the header that lets a page of another
// origin read it (and the answer to its preflight), HEAD as GET without the body, and the error
// document's form. Through real sockets, as a browser or a checker sends them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "http_test_server.h"
#include "temp_dir.h"

namespace orvex::station::test {
namespace {

// Runs a real server over a minute of data and a one-page web root, and checks the headers and
// error texts that the services share. Each test builds its own Fixture, so each has a fresh
// archive and server, and sends its requests through Fixture::request; two requests at the end go
// out as raw text to control the request line and Host. The path decides whether a reply is open
// to other origins: service paths, /status.json and /events.json are, the web root's files are
// not.
const int64_t kT0 = micros("2026-03-01T00:00:00");

// The directories are declared before the server because members are destroyed in reverse order:
// the server goes first, while the files it serves still exist.
struct Fixture {
    testing_support::TempDir scratch{"orvex-cross-origin"};
    testing_support::TempDir web{"orvex-cross-origin-web"};
    std::unique_ptr<TestServer> server;

    Fixture() {
        // 6000 samples at 100 a second fill the minute from kT0, so kWindow's 30 seconds lie
        // wholly inside the data.
        writeArchive(scratch.path.string(),
                     packRecords("XX", "ORVX", "", "EHZ", 100, kT0, 0, 6000));
        // The temporary stream closes at the end of this statement, so the page is complete on
        // disk before the server starts.
        std::ofstream(web.file("index.html")) << "<html></html>\n";
        HttpConfig config;
        config.archiveRoot = scratch.path.string();
        config.webRoot = web.path.string();
        config.station.network = "XX";
        config.station.station = "ORVX";
        config.eventsJson = [](const EventsQuery&) { return std::string("{\"events\":[]}"); };
        server = std::make_unique<TestServer>(config);
    }

    // `headers` is raw header text: each line in it must bring its own \r\n. The body is always
    // empty, which is why the POST case below gets a 400.
    HttpReply request(const std::string& method, const std::string& target,
                      const std::string& headers = "") {
        return httpRequest(server->port, method, target, "", headers);
    }
};

const std::string kWindow = "start=2026-03-01T00:00:00&end=2026-03-01T00:00:30";

// The pairs to compare are those with equal status: a 404 from the availability service carries
// the header and a 404 for /missing.js does not. Refusals carry it too, even the 405 for DELETE,
// so a page can read why its request failed.
TEST(HttpCrossOrigin, EveryServiceAnswerMayBeReadByAnyOriginButThePagesFiles) {
    Fixture f;
    struct Case {
        std::string method, target;
        int status;
        bool crossOrigin;
    } cases[] = {
        {"GET", "/fdsnws/dataselect/1/query?" + kWindow, 200, true},
        {"GET", "/fdsnws/dataselect/1/query?sta=NONE&" + kWindow, 204, true},
        {"GET", "/fdsnws/dataselect/1/query?sta=NONE&nodata=404&" + kWindow, 404, true},
        {"GET", "/fdsnws/dataselect/1/query?bogus=1", 400, true},
        {"POST", "/fdsnws/dataselect/1/query", 400, true},
        {"GET", "/fdsnws/station/1/query?level=channel", 200, true},
        {"GET", "/fdsnws/station/1/version", 200, true},
        {"GET", "/fdsnws/availability/1/application.wadl", 200, true},
        {"GET", "/fdsnws/availability/1/extent", 200, true},
        {"GET", "/fdsnws/availability/1/nothing", 404, true},
        {"GET", "/status.json", 200, true},
        {"GET", "/events.json", 200, true},
        {"GET", "/", 200, false},
        {"GET", "/missing.js", 404, false},
        {"DELETE", "/status.json", 405, true},
    };
    for (const Case& c : cases) {
        HttpReply reply = f.request(c.method, c.target, "Origin: http://elsewhere.example\r\n");
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        // Counting also catches a header sent where none belongs, which a check of the value alone
        // would miss.
        EXPECT_EQ(reply.headers.count("access-control-allow-origin"), c.crossOrigin ? 1u : 0u)
            << c.method << " " << c.target;
        if (c.crossOrigin) {
            EXPECT_EQ(reply.headers["access-control-allow-origin"], "*") << c.target;
        }
    }
}

TEST(HttpCrossOrigin, PreflightsAreGrantedForTheServicesOnly) {
    Fixture f;
    // What a browser sends before a cross-origin POST with extra headers. The same text goes to
    // the page's path further down, so only the path differs between a grant and none.
    const std::string preflight =
        "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: POST\r\n"
        "Access-Control-Request-Headers: content-type, x-requested-with\r\n";
    for (const std::string target : {"/fdsnws/dataselect/1/query", "/fdsnws/station/1/query",
                                     "/fdsnws/availability/1/query", "/status.json"}) {
        HttpReply reply = f.request("OPTIONS", target, preflight);
        EXPECT_EQ(reply.status, 204) << target;
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "*") << target;
        EXPECT_EQ(reply.headers["access-control-allow-methods"], "GET, HEAD, POST, OPTIONS");
        // The granted list is the requested one, sent back as it came.
        EXPECT_EQ(reply.headers["access-control-allow-headers"], "content-type, x-requested-with");
        // In seconds: a browser may reuse the grant for up to a day.
        EXPECT_EQ(reply.headers["access-control-max-age"], "86400");
        EXPECT_TRUE(reply.body.empty());
    }
    // Headers that are not a list of names are not granted; the page's own paths get none.
    HttpReply odd = f.request("OPTIONS", "/fdsnws/station/1/query",
                              "Origin: http://x\r\nAccess-Control-Request-Headers: a b, (c)\r\n");
    // "a b" has a blank and "(c)" has parentheses, which header names cannot have. The preflight
    // still gets its 204; only the list of headers is left out.
    EXPECT_EQ(odd.status, 204);
    EXPECT_EQ(odd.headers.count("access-control-allow-headers"), 0u);
    HttpReply page = f.request("OPTIONS", "/index.html", preflight);
    EXPECT_EQ(page.status, 204);
    // A plain OPTIONS answer: Allow names the methods, but without the Access-Control headers a
    // browser grants another origin nothing.
    EXPECT_EQ(page.headers["allow"], "GET, HEAD, POST, OPTIONS");
    EXPECT_EQ(page.headers.count("access-control-allow-origin"), 0u);
    EXPECT_EQ(page.headers.count("access-control-allow-methods"), 0u);
}

// The queries cover data, XML or JSON documents, errors and the empty 204, since HEAD has to agree
// with GET on each of these paths.
TEST(HttpCrossOrigin, HeadOnTheQueriesIsGetWithoutTheBody) {
    Fixture f;
    const std::string queries[] = {
        "/fdsnws/dataselect/1/query?" + kWindow,
        "/fdsnws/station/1/query?level=response",
        "/fdsnws/availability/1/query?format=json",
        "/fdsnws/availability/1/extent",
        "/fdsnws/station/1/query?level=bogus",
        "/fdsnws/dataselect/1/query?sta=NONE&nodata=404&" + kWindow,
        "/fdsnws/dataselect/1/query?sta=NONE&" + kWindow,
    };
    for (const std::string& target : queries) {
        HttpReply get = f.request("GET", target);
        HttpReply head = f.request("HEAD", target);
        EXPECT_EQ(head.status, get.status) << target;
        EXPECT_TRUE(head.body.empty()) << target;
        EXPECT_EQ(head.headers["content-type"], get.headers["content-type"]) << target;
        // A 204 has no body and HTTP gives it no Content-Length, so there is nothing to compare
        // for the last query.
        if (get.status != 204) {
            // The error documents carry their time; their length is that of the same form.
            EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size())) << target;
        }
    }
    // Makes sure the first query really returns data; otherwise the comparison above could pass on
    // an empty answer.
    EXPECT_GT(f.request("GET", queries[0]).body.size(), 512u);
}

TEST(HttpCrossOrigin, ErrorDocumentsFollowTheServicesTemplate) {
    Fixture f;
    // Groups: 1 the message, 2 the usage address, 3 the request's URL, 4 the service version.
    // regex_match needs the whole body to fit, so extra text before or after fails, and as "."
    // takes no line break the message must be one line.
    const std::regex form(
        "Error 400: Bad Request\n\n(.+)\n\n"
        "Usage details are available from (\\S+)\n\n"
        "Request:\n(\\S+)\n\n"
        "Request Submitted:\n\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\n\n"
        "Service version:\n(\\d+\\.\\d+\\.\\d+)\n");
    struct Case {
        std::string target, message, version;
    } cases[] = {
        {"/fdsnws/dataselect/1/query?net=XX&color=red", "Unknown parameter: 'color'", "1.1.0"},
        {"/fdsnws/station/1/query?level=response&format=text",
         "level=response is not available in format=text", "1.1.0"},
        {"/fdsnws/availability/1/extent?orderby=color", "Bad orderby", "1.0.0"},
    };
    for (const Case& c : cases) {
        HttpReply reply = f.request("GET", c.target);
        std::smatch m;
        // Must be ASSERT: without a match the groups below are empty. The groups point into
        // reply.body, so reply has to live as long as m.
        ASSERT_TRUE(std::regex_match(reply.body, m, form)) << reply.body;
        // rfind from position 0 is a prefix test: "Bad orderby" may be followed by more detail.
        EXPECT_EQ(m[1].str().rfind(c.message, 0), 0u) << m[1];
        // Keeps the path through "/1/": "/fdsnws/station/1/query?level=response" gives
        // "/fdsnws/station/1/", to which "version" can be added.
        const std::string service = c.target.substr(0, c.target.find("/1/") + 3);
        EXPECT_EQ(m[2], "http://127.0.0.1" + service);
        EXPECT_EQ(m[3], "http://127.0.0.1" + c.target);
        EXPECT_EQ(m[4], c.version);
        // The version in the error document and the one from the version method must change
        // together.
        EXPECT_EQ(f.request("GET", service + "version").body, c.version + "\n");
        // The usage page lists the parameters.
        EXPECT_NE(f.request("GET", service).body.find("<code>starttime</code>"), std::string::npos);
    }
    // A target in absolute form is the URL as submitted; a Host that is no host name is not
    // echoed (the listening address stands for it).
    const std::string absolute =
        rawExchange(f.server->port,
                    "GET http://station.example:8080/fdsnws/station/1/query?x=1 HTTP/1.1\r\n"
                    "Host: station.example:8080\r\nConnection: close\r\n\r\n");
    // Name and port 8080 come from the request line, although the connection itself goes to the
    // test server's port.
    EXPECT_NE(absolute.find("Request:\nhttp://station.example:8080/fdsnws/station/1/query?x=1\n"),
              std::string::npos)
        << absolute;
    const std::string odd = rawExchange(f.server->port,
                                        "GET /fdsnws/station/1/query?x=1 HTTP/1.1\r\n"
                                        "Host: <b>evil</b>\r\nConnection: close\r\n\r\n");
    // The fallback address includes the real listening port.
    EXPECT_NE(odd.find("Request:\nhttp://127.0.0.1:" + std::to_string(f.server->port) +
                       "/fdsnws/station/1/query?x=1\n"),
              std::string::npos)
        << odd;
    // Searches the whole reply, so the refused Host may not turn up in the usage address either.
    EXPECT_EQ(odd.find("evil"), std::string::npos);
}

}  // namespace
}  // namespace orvex::station::test
