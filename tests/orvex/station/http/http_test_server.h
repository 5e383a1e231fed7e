// The HTTP server's tests: a server on its own thread over a ring and a status of its own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

#include "station/common/station_status.h"
#include "station/http/http_server.h"
#include "station/ring/record_ring.h"
#include "station_records.h"
#include "test_sockets.h"

namespace orvex::station::test {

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

}  // namespace orvex::station::test
