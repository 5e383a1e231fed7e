/*
 * Answers a request for a page: the path is split into segments, the file is opened under the web
 * root, and headers and contents go out as one streamed answer. A path that yields no segments and
 * a file that cannot be opened get the same 404. The body plan only names a byte range; the open
 * descriptor is handed to the session to be read from while sending.
 */
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "station/http/http_parts.h"
#include "station/http/http_request.h"

namespace orvex::station {

namespace {

std::string contentTypeFor(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"}};
    // Only the last extension counts, and its case matters: "app.js.map" is looked up as ".map",
    // while "A.PNG" misses the table and goes out as application/octet-stream.
    const std::string ext = std::filesystem::path(path).extension().string();
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// A page file goes out in the pieces the dataselect answers use, from the file to the socket,
// so a client that reads slowly costs a descriptor, not the file's size in memory.
void HttpSession::staticFile(const std::string& path, bool head) {
    const auto segments = pageSegments(path);
    std::optional<PageFile> page;
    if (segments) page = openPageFile(server->config.webRoot, *segments);
    if (!page) return send(textAnswer(http::status::not_found, "Not found\n"), head);
    if (page->size > limits().maxStaticFileBytes)
        return send(textAnswer(http::status::internal_server_error, "File too large\n"), head);
    auto body = std::make_shared<DataselectPlan>();
    // HEAD and an empty file keep a plan with no pieces, but the header below still gives the
    // file's real size.
    if (!head && page->size > 0) {
        body->pieces.push_back({page->path, 0, page->size, nullptr});
        body->totalBytes = page->size;
        file.reset();
        // The exchange leaves -1 in page, so the session alone holds the descriptor when page goes
        // out of scope.
        file.fd = std::exchange(page->fd, -1);
        file.path = page->path;
    }
    streamAnswer(
        "HTTP/1.1 200 OK\r\nServer: ORVEX\r\nContent-Type: " + contentTypeFor(segments->back()) +
            "\r\nX-Content-Type-Options: nosniff\r\nContent-Length: " + std::to_string(page->size) +
            "\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n",
        std::move(body));
}

}  // namespace orvex::station
