/*
 * Splits interleaved frames of three 16-bit words into one buffer per channel, and runs block work
 * on a background thread. submitBlock passes a block index through pending, runWorker processes it
 * and sets pending back to -1, and both sides wait on one condition variable under one lock. A
 * failure sticks: later blocks are refused. If no thread could be started, the same calls do the
 * work in line.
 */
#include "demultiplex.h"

#include <bit>
#include <cstring>
#include <system_error>

#include "recorder_header.h"

namespace torval {

namespace {

void runWorker(BlockWorker& worker) {
    std::unique_lock<std::mutex> guard(worker.lock);
    for (;;) {
        worker.changed.wait(guard, [&] { return worker.pending >= 0 || worker.stop; });
        // Pending is tested before stop, so a block already handed over is still processed.
        if (worker.pending < 0) return;
        const int index = worker.pending;
        guard.unlock();
        // Runs unlocked so the submitter can carry on, but must leave this block alone until
        // pending is negative again.
        bool ok = worker.work(worker.blocks[index], index);
        guard.lock();
        worker.failed = worker.failed || !ok;
        worker.pending = -1;
        worker.changed.notify_all();
        // Pending is already -1 here, so later waits return at once although the thread has ended.
        if (!ok) return;
    }
}

}  // namespace

void demultiplex(const uint8_t* __restrict frames, int64_t count, uint8_t* __restrict first,
                 uint8_t* __restrict second, uint8_t* __restrict third) {
    int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four frames at a time: twelve words in three 64-bit loads, four words of each
        // channel out in one 64-bit store.
        constexpr uint64_t w = 0xFFFF;
        for (; i + 4 <= count; i += 4) {
            uint64_t q0 = 0, q1 = 0, q2 = 0;
            std::memcpy(&q0, frames + kFrameSize * i, 8);
            std::memcpy(&q1, frames + kFrameSize * i + 8, 8);
            std::memcpy(&q2, frames + kFrameSize * i + 16, 8);
            // Lowest word first, q0 holds a0 b0 c0 a1, q1 holds b1 c1 a2 b2 and q2 holds c2 a3 b3
            // c3.
            uint64_t c0 =
                (q0 & w) | (q0 >> 48 << 16) | ((q1 >> 32 & w) << 32) | ((q2 >> 16 & w) << 48);
            uint64_t c1 =
                (q0 >> 16 & w) | ((q1 & w) << 16) | (q1 >> 48 << 32) | ((q2 >> 32 & w) << 48);
            uint64_t c2 =
                (q0 >> 32 & w) | ((q1 >> 16 & w) << 16) | ((q2 & w) << 32) | (q2 >> 48 << 48);
            std::memcpy(first + 2 * i, &c0, 8);
            std::memcpy(second + 2 * i, &c1, 8);
            std::memcpy(third + 2 * i, &c2, 8);
        }
    }
    // Takes the leftover frames, or all of them on a big-endian machine. With count 10, the loop
    // above leaves frames 8 and 9.
    for (; i < count; ++i) {
        const uint8_t* frame = frames + kFrameSize * i;
        std::memcpy(first + 2 * i, frame, 2);
        std::memcpy(second + 2 * i, frame + 2, 2);
        std::memcpy(third + 2 * i, frame + 4, 2);
    }
}

BlockWorker::~BlockWorker() {
    stopWorker(*this);
}

void startWorker(BlockWorker& worker) {
    try {
        worker.thread = std::thread(runWorker, std::ref(worker));
        worker.threaded = true;
    } catch (const std::system_error&) {
        worker.threaded = false;  // no thread to be had: work in line instead
    }
}

// With a thread, true means accepted, not processed; a failure in this block shows up in a later
// call.
bool submitBlock(BlockWorker& worker, int index) {
    if (!worker.threaded) {
        if (!worker.failed) worker.failed = !worker.work(worker.blocks[index], index);
        return !worker.failed;
    }
    std::unique_lock<std::mutex> guard(worker.lock);
    worker.changed.wait(guard, [&] { return worker.pending < 0; });
    if (worker.failed) return false;
    worker.pending = index;
    worker.changed.notify_all();
    return true;
}

bool waitForWorker(BlockWorker& worker) {
    if (!worker.threaded) return !worker.failed;
    std::unique_lock<std::mutex> guard(worker.lock);
    worker.changed.wait(guard, [&] { return worker.pending < 0; });
    return !worker.failed;
}

bool stopWorker(BlockWorker& worker) {
    if (worker.threaded) {
        {
            std::unique_lock<std::mutex> guard(worker.lock);
            // Lets the last block finish, so the result returned below covers it.
            worker.changed.wait(guard, [&] { return worker.pending < 0; });
            worker.stop = true;
            worker.changed.notify_all();
        }
        worker.thread.join();
        worker.threaded = false;
    }
    return !worker.failed;
}

}  // namespace torval
