/*
 * Posts a job and waits on a promise it fulfils; posting from the io_context's own thread would
 * only wait out the timeout.
 */
#include "station/common/server_thread.h"

#include <boost/asio/post.hpp>
#include <future>
#include <memory>

namespace orvex::station {

bool runOnServerThread(boost::asio::io_context& io, std::function<void()> job,
                       std::chrono::milliseconds wait) {
    if (io.get_executor().running_in_this_thread() || io.stopped()) {
        job();
        return true;
    }
    // Shared, because a job that runs after the timeout still sets the promise when this call has
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    boost::asio::post(io, [job = std::move(job), done] {
        job();
        done->set_value();
    });
    return finished.wait_for(wait) == std::future_status::ready;
}

}  // namespace orvex::station
