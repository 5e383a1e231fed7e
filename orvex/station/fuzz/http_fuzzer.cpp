// libFuzzer target: arbitrary client bytes through what the HTTP server does with a request
// before any socket work, in pieces of varying size: Beast's parser with the server's limits,
// the transfer-coding check between header and body, the request target (origin and absolute
// form), the page file it names below a web root that holds links leading out of it, the
// WebSocket key, and the FDSN parameters of the query string or the POST body. Beyond memory and
// UB errors it traps when a page path keeps a segment that could climb, when a file outside the
// root would be served, or when a verdict is not one the server can give.
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "station/fdsn/fdsn_request.h"
#include "station/http/http_request.h"

using namespace orvex::station;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// web/ (reached through the link root/) holds the page; beside it lie files that must never be
// served, and links inside web/ lead to them.
struct WebRoot {
    std::string base;
    std::string root;      // as configured: a link to web/
    std::string resolved;  // web/ itself
};

const WebRoot& webRoot() {
    static const WebRoot* w = [] {
        auto* r = new WebRoot;
        std::string pattern = (fs::temp_directory_path() / "orvex-http-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        r->base = pattern;
        fs::create_directories(r->base + "/web/js");
        fs::create_directories(r->base + "/outside");
        std::ofstream(r->base + "/web/index.html") << "PAGE";
        std::ofstream(r->base + "/web/js/app.js") << "PAGE";
        std::ofstream(r->base + "/secret.txt") << "SECRET";
        std::ofstream(r->base + "/outside/index.html") << "SECRET";
        fs::create_symlink("index.html", r->base + "/web/in.html");
        fs::create_symlink("../secret.txt", r->base + "/web/leak.txt");
        fs::create_symlink(r->base + "/outside", r->base + "/web/out");
        fs::create_symlink(r->base + "/web", r->base + "/root");
        r->root = r->base + "/root";
        r->resolved = fs::canonical(r->base + "/web").string();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(webRoot().base, ec);
        });
        return r;
    }();
    return *w;
}

void checkPage(std::string_view decodedPath) {
    const auto segments = pageSegments(decodedPath);
    if (!segments) return;
    if (segments->empty()) std::abort();
    for (const std::string& s : *segments)
        if (s.empty() || s == "." || s == ".." ||
            s.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            std::abort();
    const WebRoot& w = webRoot();
    const auto file = openPageFile(w.root, *segments);
    if (!file) return;
    if (file->path.compare(0, w.resolved.size() + 1, w.resolved + "/") != 0) std::abort();
    char head[8] = {};
    if (::pread(file->fd, head, sizeof head, 0) != 4 || std::string_view(head, 4) != "PAGE")
        std::abort();
}

void checkRequest(const http::request<http::string_body>& req) {
    const std::string target(req.target());
    const auto parts = splitRequestTarget(target);
    if (!parts) return;
    if (parts->path.empty() || parts->path.front() != '/' ||
        parts->path.find_first_of("?#") != std::string::npos)
        std::abort();
    if (const auto path = percentDecode(parts->path, false)) checkPage(*path);

    if (boost::beast::websocket::is_upgrade(req)) {
        const auto key = req[http::field::sec_websocket_key];
        if (validWebSocketKey(std::string_view(key.data(), key.size())) && key.size() != 24)
            std::abort();
    }
    DataselectLimits limits;
    QueryItems items;
    if (req.method() == http::verb::post) {
        DataselectRequest d;
        if (parseDataselectPost(req.body(), d, limits).empty() && d.lines.size() > limits.maxLines)
            std::abort();
        StationRequest s;
        parseStationPost(req.body(), s, limits);
        AvailabilityRequest a;
        parseAvailabilityPost(req.body(), false, a, limits);
    } else if (parseQueryString(parts->query, items).empty()) {
        DataselectRequest d;
        if (parseDataselectQuery(items, d).empty()) requestedWindowMicros(d);
        StationRequest s;
        parseStationQuery(items, s);
        AvailabilityRequest a;
        parseAvailabilityQuery(items, true, a);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the rest arrives in.
    const size_t piece = 1 + data[0] % 97;
    std::string pending;
    auto parser = std::make_unique<http::request_parser<http::string_body>>();
    auto fresh = [&] {
        parser = std::make_unique<http::request_parser<http::string_body>>();
        parser->header_limit(8 * 1024);
        parser->body_limit(64 * 1024);
    };
    fresh();
    bool framingChecked = false;
    for (size_t at = 1; at < size; at += piece) {
        pending.append(reinterpret_cast<const char*>(data + at), std::min(piece, size - at));
        while (!pending.empty()) {
            boost::beast::error_code ec;
            const size_t used = parser->put(boost::asio::buffer(pending), ec);
            if (used > pending.size()) std::abort();
            pending.erase(0, used);
            if (ec == http::error::need_more) break;
            if (ec) return 0;  // the server answers 400/413/431 and closes
            if (parser->is_header_done() && !framingChecked) {
                framingChecked = true;
                const auto& req = parser->get();
                std::vector<std::string_view> codings;
                for (auto [it, end] = req.equal_range(http::field::transfer_encoding); it != end;
                     ++it)
                    codings.emplace_back(it->value().data(), it->value().size());
                const Framing f = checkTransferEncoding(codings, req.version() < 11);
                if (f.status != 0 && f.status != 400 && f.status != 501) std::abort();
                if (f.status != 0) return 0;  // answered before the body, then closed
                if (codings.empty() && parser->chunked()) std::abort();
                parser->eager(true);
            }
            if (parser->is_done()) {
                checkRequest(parser->get());
                if (!parser->keep_alive()) return 0;
                fresh();
                framingChecked = false;
            } else if (used == 0) {
                break;
            }
        }
    }
    return 0;
}
