/*
 * Turns the raw text of a request (target, path, header values, query) into checked values or a
 * refusal, keeping no state between calls. splitRequestTarget leaves percent escapes as they
 * stand, while pageSegments and allowsCrossOrigin take a path that is already decoded. For a page,
 * the segments that pageSegments accepts are what openPageFile joins to the web root, and it
 * checks the result again once links are resolved. The open descriptor then belongs to a PageFile,
 * which closes it. The small character helpers at the top are shared by the header checks.
 */
#include "station/http/http_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "station/common/utc_time.h"
#include "station/fdsn/fdsn_request.h"

namespace orvex::station {

namespace {

// Changes A to Z only, whatever the locale; bytes above 0x7F pass through as they are.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// A token character of HTTP field values (RFC 9110's tchar).
bool tokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns a view into the caller's text, empty when there is nothing but spaces and tabs.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool base64Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::optional<RequestTarget> splitRequestTarget(std::string_view target) {
    if (target.find('#') != std::string_view::npos) return std::nullopt;
    if (target.empty() || target.front() != '/') {
        // Absolute form: "scheme://authority[/path][?query]".
        const size_t colon = target.find("://");
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view scheme = target.substr(0, colon);
        if (!equalsNoCase(scheme, "http") && !equalsNoCase(scheme, "https")) return std::nullopt;
        target.remove_prefix(colon + 3);
        const size_t end = std::min(target.find('/'), target.find('?'));
        const std::string_view authority = target.substr(0, end);
        if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
        target.remove_prefix(std::min(end, target.size()));
    }
    RequestTarget out;
    const size_t q = target.find('?');
    out.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
    if (out.path.empty()) out.path = "/";
    return out;
}

// Splits at slashes and copies each segment, so the result outlives the path. "/" gives
// {"index.html"}, "/a/" gives {"a", "index.html"}, and "/a//b" is refused because only the last
// segment may be empty.
std::optional<std::vector<std::string>> pageSegments(std::string_view decodedPath) {
    if (decodedPath.empty() || decodedPath.front() != '/') return std::nullopt;
    std::vector<std::string> segments;
    std::string_view rest = decodedPath.substr(1);
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (segment.empty()) {
            if (!last) return std::nullopt;
            segments.emplace_back("index.html");
            break;
        }
        if (segment == "." || segment == "..") return std::nullopt;
        for (char c : segment) {
            // Where char is signed, bytes from 0x80 up are negative and would count as control
            // characters; the cast lets UTF-8 names through. A NUL is refused here, as it would
            // cut the path short at open().
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || c == '\\') return std::nullopt;
        }
        segments.emplace_back(segment);
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

// The source is left with -1, so just one of the two objects closes the descriptor.
PageFile::PageFile(PageFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), size(other.size), path(std::move(other.path)) {}

PageFile& PageFile::operator=(PageFile&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        size = other.size;
        path = std::move(other.path);
    }
    return *this;
}

PageFile::~PageFile() {
    if (fd >= 0) ::close(fd);
}

std::optional<PageFile> openPageFile(const std::string& webRoot,
                                     const std::vector<std::string>& segments) {
    namespace fs = std::filesystem;
    if (webRoot.empty() || segments.empty()) return std::nullopt;
    std::error_code ec;
    // Both the root and the file are made canonical, so a link that leads out of the root shows in
    // the resolved path. canonical also fails for a path that does not exist, which ends in
    // nullopt.
    const fs::path root = fs::canonical(webRoot, ec);
    if (ec) return std::nullopt;
    fs::path candidate = root;
    // A segment must not begin with a slash: `/=` with an absolute path would replace the root
    // instead of extending it. pageSegments keeps to this by splitting at every slash.
    for (const std::string& s : segments) candidate /= s;
    const fs::path resolved = fs::canonical(candidate, ec);
    if (ec) return std::nullopt;
    // Below the root: the root's components are a proper prefix of the file's.
    const auto [r, f] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    // Whole components are compared, so with the root /srv/www the file /srv/www2/a is outside,
    // though its text begins the same. The second test refuses the root itself.
    if (r != root.end() || f == resolved.end()) return std::nullopt;
    // The resolved path has no links left: one that appears now is not followed. O_NONBLOCK
    // keeps a FIFO from holding the open up; only a regular file is served.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    PageFile file;
    // From here `file` owns the descriptor, so the early return below closes it too.
    file.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    file.size = static_cast<uint64_t>(st.st_size);
    file.path = resolved.string();
    return file;
}

// Reads all the fields as one list in their order. No field at all, or chunked alone, gives a
// default Framing; "gzip, chunked" gives 501, while "chunked, gzip" and "chunked, chunked" give
// 400.
Framing checkTransferEncoding(const std::vector<std::string_view>& fields, bool http10) {
    if (fields.empty()) return {};
    std::vector<std::string_view> codings;
    for (std::string_view field : fields) {
        while (true) {
            const size_t comma = field.find(',');
            std::string_view item = trimBlanks(field.substr(0, comma));
            // A coding's parameters ("gzip;q=1") do not change its name.
            item = trimBlanks(item.substr(0, item.find(';')));
            if (!item.empty()) {
                if (!std::all_of(item.begin(), item.end(), tokenChar))
                    return {400, "Malformed Transfer-Encoding"};
                codings.push_back(item);
            }
            if (comma == std::string_view::npos) break;
            field.remove_prefix(comma + 1);
        }
    }
    if (codings.empty()) return {400, "Malformed Transfer-Encoding"};
    if (http10) return {400, "Transfer-Encoding is not part of HTTP/1.0"};
    const auto chunked = std::count_if(codings.begin(), codings.end(), [](std::string_view c) {
        return equalsNoCase(c, "chunked");
    });
    if (chunked != 1 || !equalsNoCase(codings.back(), "chunked"))
        return {400,
                "The body's length is unknown: chunked must be the last transfer coding, once"};
    // The codings end in a single chunked by now, so any other name found here is a coding applied
    // before it.
    for (std::string_view c : codings)
        if (!equalsNoCase(c, "chunked"))
            return {501, "Transfer coding '" + std::string(c) + "' is not supported"};
    return {};
}

bool allowsCrossOrigin(std::string_view decodedPath) {
    return decodedPath.rfind("/fdsnws/", 0) == 0 || decodedPath == "/status.json" ||
           decodedPath == "/events.json";
}

// Rebuilds the list from checked names: "X-A,, b" becomes "X-A, b". Token characters include no CR
// or LF, so the result cannot break out of a header line. One bad name refuses the whole list; an
// empty list gives an empty string.
std::optional<std::string> grantableHeaders(std::string_view requested) {
    std::string out;
    while (true) {
        const size_t comma = requested.find(',');
        const std::string_view name = trimBlanks(requested.substr(0, comma));
        if (!name.empty()) {
            if (!std::all_of(name.begin(), name.end(), tokenChar)) return std::nullopt;
            out += (out.empty() ? "" : ", ") + std::string(name);
        }
        if (comma == std::string_view::npos) break;
        requested.remove_prefix(comma + 1);
    }
    return out;
}

std::string submittedUrl(std::string_view target, std::string_view host,
                         const std::string& fallbackHost) {
    const auto startsNoCase = [&](std::string_view prefix) {
        return target.size() >= prefix.size() &&
               equalsNoCase(target.substr(0, prefix.size()), prefix);
    };
    if (startsNoCase("http://") || startsNoCase("https://")) return std::string(target);
    // A host name, an IPv4 or a bracketed IPv6 address, and a port: nothing else is echoed.
    const bool plainHost =
        !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                   c == ':' || c == '[' || c == ']';
        });
    return "http://" + (plainHost ? std::string(host) : fallbackHost) + std::string(target);
}

// The key is 16 bytes in base64: 22 characters and two '='. The size is tested first, which keeps
// the two index reads in range.
bool validWebSocketKey(std::string_view key) {
    if (key.size() != 24 || key[22] != '=' || key[23] != '=') return false;
    return std::all_of(key.begin(), key.begin() + 22, base64Char);
}

// Returns an error text, or "" on success; `events` is written only on success. Both spellings of
// a time share one flag, so "start" together with "starttime" counts as given twice.
std::string parseEventsQuery(std::string_view query, EventsQuery& events) {
    QueryItems items;
    if (std::string error = parseQueryString(query, items); !error.empty()) return error;
    EventsQuery q;
    bool from = false, to = false, limit = false;
    for (const auto& [key, value] : items) {
        const bool isFrom = key == "starttime" || key == "start";
        const bool isTo = key == "endtime" || key == "end";
        if (isFrom || isTo) {
            const char* name = isFrom ? "starttime" : "endtime";
            if (isFrom ? from : to) return std::string(name) + " is given twice";
            const auto micros = parseTimeText(value, TimeSpelling::Fdsn);
            if (!micros) return "Bad " + std::string(name) + " '" + value + "'";
            (isFrom ? q.fromMicros : q.toMicros) = *micros;
            (isFrom ? from : to) = true;
        } else if (key == "limit") {
            if (limit) return "limit is given twice";
            // At most nine digits, checked before std::stoul runs, so it can neither throw nor
            // overflow. "0" and "000" are refused, while a number above kMaxEventsLimit is lowered
            // to it.
            if (value.empty() || value.size() > 9 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) == 0)
                return "Bad limit '" + value + "': give a whole number from 1";
            q.limit = std::min<size_t>(std::stoul(value), kMaxEventsLimit);
            limit = true;
        } else {
            return "Unknown parameter '" + key + "' (starttime, endtime, limit)";
        }
    }
    // Compared only when both ends were given, since otherwise one of them is still EventsQuery's
    // default. Equal times are refused as well.
    if (from && to && q.toMicros <= q.fromMicros) return "endtime must be after starttime";
    events = q;
    return "";
}

}  // namespace orvex::station
