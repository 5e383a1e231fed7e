/*
 * Builds miniSEED records from a computed signal, puts them into an archive folder, runs an HTTP
 * server on its own thread and talks to it over loopback sockets. Records are packed by libmseed
 * and their headers read back with the station's own reader, so that times and counts come from
 * the packed bytes. Decoding goes the other way, from received bytes to timed samples, again
 * through libmseed. Requests are written out as text, sent by the raw exchange and parsed from
 * what it returns. Times are in microseconds throughout, and records are 512 bytes long.
 */
#include "http_test_support.h"

#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "station/fdsn_archive.h"
#include "station/fdsn_request.h"

namespace orvex::station::test {

// A sine of amplitude 2000 plus a ramp that climbs by 3 a sample and restarts every 1000 samples.
// Index 1 gives 62 + 3 = 65.
int32_t sampleValue(int64_t index) {
    return static_cast<int32_t>(std::lround(2000 * std::sin(static_cast<double>(index) * 0.031)) +
                                index % 1000 * 3);
}

namespace {

// Called by mst_pack for each finished record. The bytes are copied because libmseed owns the
// buffer and releases it after packing.
void collect(char* record, int length, void* handlerData) {
    static_cast<std::vector<std::vector<uint8_t>>*>(handlerData)
        ->emplace_back(record, record + length);
}

}  // namespace

// The samples are generated into one trace, packed in a single call, and each resulting record is
// then described from its own header. Throws if a packed header can't be read back.
std::vector<Record> packRecords(const std::string& network, const std::string& station,
                                const std::string& location, const std::string& channel,
                                double rate, int64_t t0Micros, int64_t firstIndex, int64_t count,
                                int32_t (*value)(int64_t), int byteOrder) {
    // mst_pack moves and reallocates the samples it has packed, so they live in malloc's heap
    // and mst_free releases them.
    auto* samples =
        static_cast<int32_t*>(std::malloc(static_cast<size_t>(count) * sizeof(int32_t)));
    for (int64_t i = 0; i < count; ++i) samples[i] = value(firstIndex + i);
    MSTrace* mst = mst_init(nullptr);
    std::snprintf(mst->network, sizeof mst->network, "%s", network.c_str());
    std::snprintf(mst->station, sizeof mst->station, "%s", station.c_str());
    std::snprintf(mst->location, sizeof mst->location, "%s", location.c_str());
    std::snprintf(mst->channel, sizeof mst->channel, "%s", channel.c_str());
    mst->dataquality = 'D';
    // The time of the first sample, counted from t0: with firstIndex 500 at 100 samples a second
    // the trace starts 5,000,000 microseconds after t0.
    mst->starttime =
        t0Micros + static_cast<int64_t>(std::llround(static_cast<double>(firstIndex) * 1e6 / rate));
    mst->samprate = rate;
    mst->datasamples = samples;
    mst->numsamples = count;
    mst->samplecnt = count;
    // Type 'i' means 32-bit integers and must agree with the buffer's element type.
    mst->sampletype = 'i';
    std::vector<std::vector<uint8_t>> raw;
    int64_t packed = 0;
    // The 1 after &packed is the flush flag: without it, samples that don't fill a last record
    // would stay unpacked.
    mst_pack(mst, collect, &raw, 512, DE_STEIM2, static_cast<flag>(byteOrder), &packed, 1, 0,
             nullptr);
    mst_free(&mst);
    std::vector<Record> out;
    for (auto& bytes : raw) {
        RecordHeader h;
        if (!readRecordHeader(bytes.data(), bytes.size(), h)) throw std::runtime_error("pack");
        Record r;
        r.network = h.id.network;
        r.station = h.id.station;
        r.location = h.id.location;
        r.channel = h.id.channel;
        r.startMicros = h.startMicros;
        r.endMicros = h.endMicros;
        r.sampleCount = h.sampleCount;
        r.sampleRate = h.sampleRate;
        // Moved last, after the header has been read from these bytes.
        r.bytes = std::move(bytes);
        out.push_back(std::move(r));
    }
    return out;
}

// Files each record under the day of its first sample, even if it runs past midnight. A record of
// XX, ORVX, EHZ with an empty location, starting on 2026-05-10, goes to
// 2026/XX/ORVX/EHZ.D/XX.ORVX..EHZ.D.2026.130.
void writeArchive(const std::string& root, const std::vector<Record>& records) {
    for (const Record& r : records) {
        const std::string day = formatFdsnTime(r.startMicros);
        const int year = std::stoi(day.substr(0, 4));
        const int64_t jan1 = micros(day.substr(0, 4) + "-01-01");
        // Days of the year count from 1: 2026-05-10 is 129 whole days after January 1, which gives
        // 130.
        const int doy = static_cast<int>((r.startMicros - jan1) / kMicrosPerDay) + 1;
        char name[128];
        std::snprintf(name, sizeof name, "%s.%s.%s.%s.D.%04d.%03d", r.network.c_str(),
                      r.station.c_str(), r.location.c_str(), r.channel.c_str(), year, doy);
        const auto dir = std::filesystem::path(root) / std::to_string(year) / r.network /
                         r.station / (r.channel + ".D");
        std::filesystem::create_directories(dir);
        // Append mode keeps the records of a day in the order given, also over several calls.
        std::ofstream(dir / name, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(r.bytes.data()),
                   static_cast<std::streamsize>(r.bytes.size()));
    }
}

// Reads the bytes in steps of 512 and throws on a step that isn't a record, or on bytes left over
// at the end. The samples are read as 32-bit integers, so the records must hold an integer
// encoding such as Steim-2.
std::map<std::string, std::vector<DecodedSample>> decodeMiniseed(
    const std::string& bytes, std::vector<std::pair<int64_t, int64_t>>* recordSpans) {
    std::map<std::string, std::vector<DecodedSample>> out;
    // msr_unpack takes a pointer to non-const bytes, hence the copy.
    std::string copy = bytes;
    MSRecord* msr = nullptr;
    for (size_t at = 0; at + 512 <= copy.size(); at += 512) {
        if (msr_unpack(copy.data() + at, 512, &msr, 1, 0) != MS_NOERROR)
            throw std::runtime_error("not a miniSEED record at " + std::to_string(at));
        const std::string key = std::string(msr->network) + "_" + msr->station + "_" +
                                msr->location + "_" + msr->channel;
        const int64_t start = msr_starttime(msr);
        if (recordSpans) recordSpans->emplace_back(start, msr_endtime(msr));
        auto& samples = out[key];
        const auto* values = static_cast<const int32_t*>(msr->datasamples);
        // Sample times are worked out from the record's start and not summed up, so rounding
        // doesn't build up: at 200 samples a second, sample 3 is 15,000 microseconds after the
        // start.
        for (int64_t i = 0; i < msr->numsamples; ++i)
            samples.push_back({start + static_cast<int64_t>(std::llround(static_cast<double>(i) *
                                                                         1e6 / msr->samprate)),
                               values[i]});
    }
    if (copy.size() % 512 != 0) throw std::runtime_error("partial record");
    msr_free(&msr);
    return out;
}

TestServer::TestServer(HttpConfig config) {
    // Whatever port the config holds, 0 lets the kernel choose one, and the real number is read
    // back below.
    config.endpoint.port = 0;
    std::string error;
    server = startHttpServer(io, std::move(config), ring, status, error);
    if (!server) throw std::runtime_error(error);
    port = httpServerPort(*server);
    thread = std::thread([this] {
        // Keeps run() from returning while the server has nothing pending.
        auto guard = boost::asio::make_work_guard(io);
        io.run();
    });
}

// The server is stopped and released while the io_context still exists. stop() then ends run() in
// spite of the work guard, and the join must come before the thread member is destroyed, as
// destroying a joinable thread terminates the program.
TestServer::~TestServer() {
    stopHttpServer(*server);
    server.reset();
    io.stop();
    thread.join();
}

namespace {

int connectTo(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

}  // namespace

// Sends everything, then collects until the server closes, an error occurs or nothing arrives for
// timeoutMs. The time-out starts anew with each wait, so it limits silence and not the whole
// exchange. Returns an empty string if the connection fails.
std::string rawExchange(unsigned short port, const std::string& bytes, int timeoutMs) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string out;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body, const std::string& extraHeaders) {
    // Asking for the connection to be closed lets the exchange end with the answer instead of
    // waiting out its 20 s. Each line in extraHeaders must bring its own CRLF.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Connection: close\r\n" + extraHeaders;
    // A POST without a body still states a length of 0.
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    const std::string raw = rawExchange(port, request, 20000);
    HttpReply reply;
    const size_t end = raw.find("\r\n\r\n");
    // Status stays 0 when the header block is incomplete or doesn't begin as HTTP/1.1. Those 9
    // characters are also why the code is read at offset 9.
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    // The last header's line end is the start of the blank-line mark at end, so pos becomes end +
    // 2 and the loop stops. A header sent twice keeps its last value.
    while (pos < end) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers[name] = value;
        pos = eol + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

// The process id keeps test programs running at the same time apart, and leftovers under the same
// name are removed first.
std::string tempDir(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvex-http-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Throws on a time that can't be parsed, so a mistyped one fails the test at once.
int64_t micros(const std::string& fdsnTime) {
    auto t = parseFdsnTime(fdsnTime);
    if (!t) throw std::runtime_error("bad time " + fdsnTime);
    return *t;
}

}  // namespace orvex::station::test
