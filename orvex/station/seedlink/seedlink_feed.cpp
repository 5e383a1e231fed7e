/*
 * Moves output between a SeedLink session and its client's transport, with a byte bound on what
 * waits. takeCommands turns the client's bytes into replies and pumpFeed turns ring records into
 * packets; both put chunks through enqueue, and sent later lowers the same count. wakeOnAppend
 * joins the ring's listener to the io_context until stopWaking.
 */
#include "station/seedlink/seedlink_feed.h"

namespace orvex::station {

namespace {

// Records looked at per round; a round's packets are about this many times 520 bytes.
constexpr size_t kPumpRecords = 64;
// Rounds of records looked at and skipped before the rest of the walk is posted.
constexpr int kPumpRounds = 16;

}  // namespace

void enqueue(SeedLinkFeed& feed, std::vector<SeedLinkChunk>& chunks) {
    for (SeedLinkChunk& c : chunks) {
        feed.queued += c.bytes.size();
        feed.queue.push_back(std::move(c));
    }
    chunks.clear();
}

void sent(SeedLinkFeed& feed, size_t bytes) {
    feed.queued -= bytes;
}

bool takeCommands(SeedLinkFeed& feed, const SeedLinkConfig& config, const RecordRing& ring,
                  std::string& input, int64_t nowMicros, size_t limit) {
    if ((input.empty() && !feed.session.lineReady) || feed.queued >= limit) return false;
    std::vector<SeedLinkChunk> out;
    const size_t used = seedLinkReceive(feed.session, config, ring, input, nowMicros, out);
    input.erase(0, used);
    enqueue(feed, out);
    return true;
}

bool pumpFeed(SeedLinkFeed& feed, const SeedLinkConfig& config, const RecordRing& ring,
              size_t limit) {
    std::vector<SeedLinkChunk> out;
    for (int round = 0; round < kPumpRounds; ++round) {
        if (feed.session.phase != SeedLinkPhase::Transfer || feed.queued >= limit) return false;
        const size_t looked = seedLinkPump(feed.session, config, ring, kPumpRecords, out);
        // Read before enqueue, which clears the vector and would make every round look empty.
        const bool produced = !out.empty();
        enqueue(feed, out);
        // A short round means the walk has caught up or ended; with output, a write completion
        // pumps again. Only 16 full rounds without output, 1024 records, return true.
        if (looked < kPumpRecords || produced) return false;
    }
    return true;
}

std::shared_ptr<RingWake> wakeOnAppend(RecordRing& ring, boost::asio::io_context& io,
                                       std::function<void()> wake) {
    auto shared = std::make_shared<RingWake>();
    addListener(ring, [shared, io = &io, wake = std::move(wake)] {
        std::lock_guard lock(shared->mutex);
        if (!shared->alive || shared->pending.exchange(true)) return;
        boost::asio::post(*io, [shared, wake] {
            // Cleared before wake runs, so that an append during wake posts another turn instead
            // of being lost.
            shared->pending = false;
            wake();
        });
    });
    return shared;
}

void stopWaking(RingWake& wake) {
    std::lock_guard lock(wake.mutex);
    wake.alive = false;
}

}  // namespace orvex::station
