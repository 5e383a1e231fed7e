/*
 * Ties a running server and its io loop to one object's lifetime.
 */
#include "http_test_server.h"

#include <stdexcept>

namespace orvex::station::test {

// Port 0 has the system pick a free port, read back into `port`.
TestServer::TestServer(HttpConfig config) {
    config.listen.port = 0;
    std::string error;
    server = startHttpServer(io, std::move(config), ring, status, error);
    if (!server) throw std::runtime_error(error);
    port = httpServerPort(*server);
    thread = std::thread([this] {
        auto guard = boost::asio::make_work_guard(io);
        io.run();
    });
}

// The work guard keeps run() from returning, so stop() must precede join().
TestServer::~TestServer() {
    stopHttpServer(*server);
    server.reset();
    io.stop();
    thread.join();
}

}  // namespace orvex::station::test
