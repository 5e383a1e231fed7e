// Shared pieces of the HTTP server's tests: records packed with libmseed into an SDS folder and
// the ring, a server on its own thread, and a plain client over a real socket.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/http_server.h"
#include "station/record_ring.h"
#include "station/station_status.h"

namespace orvex::station::test {

// The test signal: a value that tells a sample's index, so that a missing, repeated or shifted
// sample shows.
int32_t sampleValue(int64_t index);

// Packs samples [firstIndex, firstIndex + count) of the test signal (or of `value`), sample n
// at t0 + n / rate, into 512-byte Steim-2 records.
std::vector<Record> packRecords(const std::string& network, const std::string& station,
                                const std::string& location, const std::string& channel,
                                double rate, int64_t t0Micros, int64_t firstIndex, int64_t count,
                                int32_t (*value)(int64_t) = sampleValue, int byteOrder = 1);

// Appends records to their SDS day files under `root`.
void writeArchive(const std::string& root, const std::vector<Record>& records);

struct DecodedSample {
    int64_t micros;
    int32_t value;
};
// Every sample of a byte string of miniSEED records, per "NET_STA_LOC_CHA", in the order sent;
// `recordSpans` gets each record's first and last sample time.
std::map<std::string, std::vector<DecodedSample>> decodeMiniseed(
    const std::string& bytes, std::vector<std::pair<int64_t, int64_t>>* recordSpans = nullptr);

struct TestServer {
    boost::asio::io_context io;
    RecordRing ring;
    StationStatus status;
    std::shared_ptr<HttpServer> server;
    std::thread thread;
    unsigned short port = 0;

    explicit TestServer(HttpConfig config);
    ~TestServer();
};

struct HttpReply {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};
// One request over a new connection ("GET /x HTTP/1.1" etc. is built from method and target).
HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& extraHeaders = "");
// Raw bytes in, everything the server sends until it closes (or `timeoutMs`).
std::string rawExchange(unsigned short port, const std::string& bytes, int timeoutMs = 5000);

std::string tempDir(const std::string& name);
int64_t micros(const std::string& fdsnTime);

}  // namespace orvex::station::test
