/*
 * Turns an option's text into a numeric address and port, and opens a listening socket on such a
 * pair. Both steps report failure as a message and success as an empty string; the Boost calls are
 * given an error_code so that they do not throw. The parser stores its result only after the last
 * check, so a refused text leaves the caller's ListenAddress as it was.
 */
#include "station/common/listen_address.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/socket_base.hpp>

namespace orvex::station {

std::string parseListenAddress(const std::string& option, const std::string& text,
                               ListenAddress& listen) {
    const std::string refusal = "Bad " + option + " '" + text + "': ";
    std::string address = "127.0.0.1", port = text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) return refusal + "expected [ADDR]:PORT";
        // "[::1]:8080" has "]:" at 4: the address is the 3 characters from 1, the port starts at
        // 6.
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    int value = 0;
    // Five digits at most keep std::stoi from overflowing and throwing; "99999" still converts and
    // fails the range check.
    bool ok = !port.empty() && port.size() <= 5;
    for (char c : port) ok = ok && c >= '0' && c <= '9';
    if (ok) value = std::stoi(port);
    if (!ok || value < 1 || value > 65535) return refusal + "the port must be 1 to 65535";
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (ec || address.empty())
        return refusal + "'" + address +
               "' is not an IP address (give a numeric one, such as 127.0.0.1, 0.0.0.0 or [::1])";
    listen.address = address;
    listen.port = static_cast<uint16_t>(value);
    return {};
}

std::string listenOn(boost::asio::ip::tcp::acceptor& acceptor, const ListenAddress& listen) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(listen.address, ec);
    if (ec) return "bad address " + listen.address + ": " + ec.message();
    const asio::ip::tcp::endpoint endpoint(address, listen.port);
    acceptor.open(endpoint.protocol(), ec);
    // The option has to be set before bind to count there. Each step runs only if the one before
    // succeeded, so ec keeps the first failure.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return "cannot listen on " + listen.address + ":" + std::to_string(listen.port) + ": " +
               ec.message();
    return {};
}

}  // namespace orvex::station
