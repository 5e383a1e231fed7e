// The parts of an HTTP request the server decides on before it does any work, as plain
// functions with no socket: the request target (origin form "/path?query" and absolute form
// "http://host/path?query"), the page file a path names below the web root, the framing a
// Transfer-Encoding asks for, and the key of a WebSocket upgrade.
//
// A page path is percent-decoded once and then taken segment by segment: every segment must be
// a plain name (not empty, not "." or "..", no NUL and no backslash); only the last may be
// empty ("/", "/js/"), which names the folder's index.html. The file is then resolved with
// every symbolic link followed and served only when it lies below the resolved web root and is
// a regular file, so neither a spelling of the path nor a link inside the root reaches out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::station {

struct RequestTarget {
    std::string path;   // as sent (still percent-encoded), beginning with "/"
    std::string query;  // after "?", as sent; empty without one
};

// Splits a request target of origin form or absolute form (scheme http or https, any case; the
// authority is ignored, as the path alone names what is served). Nullopt for every other form
// ("*", authority form, a relative path), an authority with user information, or a fragment.
std::optional<RequestTarget> splitRequestTarget(std::string_view target);

// The segments of a page path below the web root (already percent-decoded); the last is
// "index.html" where the path ends in "/". Nullopt when a segment is not a plain name.
std::optional<std::vector<std::string>> pageSegments(std::string_view decodedPath);

// A page file opened for reading: its descriptor (closed with the struct), size and the
// resolved path it was opened at.
struct PageFile {
    int fd = -1;
    uint64_t size = 0;
    std::string path;

    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    PageFile(PageFile&& other) noexcept;
    PageFile& operator=(PageFile&& other) noexcept;
    ~PageFile();
};

// Opens the regular file `segments` name below `webRoot`, following links, only when its
// resolved path lies below the resolved root. Nullopt otherwise (missing, a folder, outside).
std::optional<PageFile> openPageFile(const std::string& webRoot,
                                     const std::vector<std::string>& segments);

// What the Transfer-Encoding fields of a request (each field's value as sent) mean for reading
// its body: 0 to go on, else the status to answer before closing the connection: 400 when the
// body's length cannot be known (chunked missing, not last or given twice; any transfer coding
// in HTTP/1.0), 501 for a coding other than chunked, which this server does not decode.
struct Framing {
    int status = 0;
    std::string message;
};
Framing checkTransferEncoding(const std::vector<std::string_view>& fields, bool http10);

// What /events.json asks for: the events that overlap [fromMicros, toMicros) (0 for an open
// bound), the newest first, at most `limit`.
inline constexpr size_t kDefaultEventsLimit = 100;
inline constexpr size_t kMaxEventsLimit = 1000;
struct EventsQuery {
    int64_t fromMicros = 0;
    int64_t toMicros = 0;
    size_t limit = kDefaultEventsLimit;
};
// Reads the query string of /events.json: "starttime" (or "start") and "endtime" (or "end") in
// the FDSN services' spelling of a time, "limit" a whole number from 1 (a larger one than
// kMaxEventsLimit is taken as that), each at most once, nothing else. "" or the message that
// refuses it.
std::string parseEventsQuery(std::string_view query, EventsQuery& events);

// The services a page of any origin may use: the FDSN services, /status.json and /events.json
// (public, read-only data). `decodedPath` is the request's path, percent-decoded.
bool allowsCrossOrigin(std::string_view decodedPath);

// What a preflight's Access-Control-Request-Headers may be granted: the list as asked when it
// is a comma list of header names, nullopt otherwise.
std::optional<std::string> grantableHeaders(std::string_view requested);

// The URL a client asked for, for the error documents: an absolute target as it is, an origin
// target behind "http://" and the Host it named (the listening address `fallbackHost` when
// that is missing or not a host name).
std::string submittedUrl(std::string_view target, std::string_view host,
                         const std::string& fallbackHost);

// True when a Sec-WebSocket-Key is the base64 form of 16 bytes (24 characters, "==" at the
// end), as a WebSocket upgrade must carry.
bool validWebSocketKey(std::string_view key);

}  // namespace orvex::station
