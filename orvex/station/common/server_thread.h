// The station's one server thread runs every server's handlers on one io_context, so a server's
// state needs no lock as long as only that thread touches it. From another thread a job is
// handed over here.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace orvex::station {

// Runs `job` on the io_context's thread: at once when called on that thread or when nobody runs
// the io_context any more (it has been stopped and its thread joined), otherwise posted, waiting
// up to `wait` for it to have run. Returns whether it has run. A job that has not run by then
// stays queued and runs at that thread's next turn (or is dropped with the io_context), so it
// must own what it touches: shared pointers, never references to the caller's stack.
bool runOnServerThread(boost::asio::io_context& io, std::function<void()> job,
                       std::chrono::milliseconds wait);

}  // namespace orvex::station
