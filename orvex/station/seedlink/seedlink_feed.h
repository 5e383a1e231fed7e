// What the SeedLink server (TCP) and the WebSocket bridge (http/) share for each client: the
// session, its queue of output with its bound, the pump that fills the queue from the ring, and
// the wake-up with which the ring's writer tells the server thread that records came.
//
// Threads: everything here runs on the server thread (the one running the io_context) except the
// ring's listener that wakeOnAppend registers, which runs on the station's worker and only posts.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "station/common/utc_clock.h"
#include "station/ring/record_ring.h"
#include "station/seedlink/seedlink_session.h"

namespace orvex::station {

struct SeedLinkFeed {
    explicit SeedLinkFeed(boost::asio::io_context& io) : paceTimer(io) {}

    SeedLinkSession session;
    std::deque<SeedLinkChunk> queue;      // output not yet handed to the transport
    size_t queued = 0;                    // bytes in the queue and in flight
    bool pumpPosted = false;              // a pump of the ring is waiting on the io_context
    bool inputPosted = false;             // a run of the commands received is waiting there
    boost::asio::steady_timer paceTimer;  // a paced INFO's turn
    bool paceArmed = false;
};

// Posts `job` to `io` unless the one `flag` stands for is waiting there already. `job` must
// hold the owner of `flag` alive (a shared pointer), since `flag` is reached through it.
template <typename Job>
void postOnce(bool& flag, boost::asio::io_context& io, Job job) {
    if (flag) return;
    flag = true;
    boost::asio::post(io, [&flag, job = std::move(job)]() mutable {
        flag = false;
        job();
    });
}

// Moves `chunks` to the end of the queue.
void enqueue(SeedLinkFeed& feed, std::vector<SeedLinkChunk>& chunks);
// Counts `bytes` taken off the queue as gone, once the transport has sent them.
void sent(SeedLinkFeed& feed, size_t bytes);

// Gives the session the client's bytes in `input` (and the command it holds waiting for its
// turn) while the queue holds less than `limit` bytes: a bounded batch of commands. What the
// session took is erased from `input`. False when nothing was given.
bool takeCommands(SeedLinkFeed& feed, const SeedLinkConfig& config, const RecordRing& ring,
                  std::string& input, int64_t nowMicros, size_t limit);

// After a batch and the write it started, what the client's commands want next, so that none
// holds the server's thread: a paced INFO waits for its turn (`again` then); an input all taken
// is read further (`read`); one with commands over runs `again` behind the other clients' work
// (or, with the queue full, once the output has been sent). `again` must hold the feed's owner
// alive and check that the client is still there.
template <typename Read, typename Again>
void continueCommands(SeedLinkFeed& feed, const SeedLinkConfig& config, boost::asio::io_context& io,
                      const std::string& input, size_t limit, Read read, Again again) {
    if (feed.session.close) return;
    if (feed.session.lineReady && !feed.paceArmed) {
        feed.paceArmed = true;
        // At most one interval: a clock set back would otherwise hold the INFO for as long.
        const int64_t wait = std::clamp<int64_t>(feed.session.waitUntilMicros - utcMicrosNow(), 0,
                                                 std::max<int64_t>(0, config.infoIntervalMicros));
        feed.paceTimer.expires_after(std::chrono::microseconds(wait));
        feed.paceTimer.async_wait([&feed, again](const boost::system::error_code& ec) mutable {
            feed.paceArmed = false;
            if (!ec) again();
        });
    }
    if (input.empty())
        read();
    else if (!feed.session.lineReady && feed.queued < limit)
        postOnce(feed.inputPosted, io, std::move(again));
}

// Fills the queue from the ring while data flows and the queue holds less than `limit` bytes.
// Records the session looks at and skips (other streams, outside a window) produce nothing; after
// a bounded number of such rounds the walk stops and pumpFeed returns true: the rest is for a pump
// posted behind the other clients' work (postOnce with pumpPosted), so that one client walking a
// long ring neither stalls until the next record arrives nor holds up the others. With output, the
// transport's write completion pumps again.
bool pumpFeed(SeedLinkFeed& feed, const SeedLinkConfig& config, const RecordRing& ring,
              size_t limit);

// The ring's wake-up of one server: the ring's writer posts at most one at a time, and none
// once the server has stopped.
struct RingWake {
    std::mutex mutex;
    bool alive = true;
    std::atomic<bool> pending{false};
};

// Registers with `ring` a listener that posts `wake` to `io` after appends, one at a time: the
// next is posted only once `wake` has begun. Returns the wake-up to stop (stopWaking).
std::shared_ptr<RingWake> wakeOnAppend(RecordRing& ring, boost::asio::io_context& io,
                                       std::function<void()> wake);
// From any thread: nothing is posted after it returns.
void stopWaking(RingWake& wake);

}  // namespace orvex::station
