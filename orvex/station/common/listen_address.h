// Where a server listens: a numeric IP address and a port, as --seedlink and --http give them.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace orvex::station {

struct ListenAddress {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port (tests)
};

// Reads "PORT" (on 127.0.0.1), "ADDR:PORT" (a numeric IPv4 address) or "[V6ADDR]:PORT", the port
// 1 to 65535. Returns the message that refuses the text (it names `option`, e.g. "--http"),
// empty when it was taken.
std::string parseListenAddress(const std::string& option, const std::string& text,
                               ListenAddress& listen);

// Opens `acceptor` on `listen` (reusing the address) and starts listening. Returns "" or why it
// could not ("cannot listen on ADDR:PORT: the OS's reason").
std::string listenOn(boost::asio::ip::tcp::acceptor& acceptor, const ListenAddress& listen);

}  // namespace orvex::station
