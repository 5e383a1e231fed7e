// Splitting the recorder's frames into the three channels' sample runs, and the worker
// threads that take the split blocks to the outputs while the next block is read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torval {

// Frames demultiplexed per block: 512 KiB out per channel, read 384 KiB at a time.
constexpr int64_t kFramesPerBlock = 262144;
constexpr int64_t kFramesPerRead = 65536;

// Splits `count` frames of three 16-bit words into the three channels' sample runs, bytes
// unchanged.
void demultiplex(const uint8_t* __restrict frames, int64_t count, uint8_t* __restrict first,
                 uint8_t* __restrict second, uint8_t* __restrict third);

// One block of demultiplexed samples: channel 1's run, then channel 2's, then channel 3's.
// Each run has room for `stride` samples, of which the first `frames` are filled.
struct SplitBlock {
    std::vector<uint8_t> bytes;
    int64_t number = 0;  // count of the block in the sample pass, from 0
    int64_t firstFrame = 0;
    int64_t frames = 0;
    int64_t stride = 0;

    uint8_t* channel(int index) { return bytes.data() + 2 * stride * index; }
    const uint8_t* channel(int index) const { return bytes.data() + 2 * stride * index; }
};

// The sample pass fills a few blocks in turn. A worker takes each block handed to it on a
// thread of its own, so that reading and splitting the next block overlaps with its work on
// this one; it is given a block only once it is done with the one before it was given.
// `work` gets the block and its index and returns false on a failure, which stops the
// worker. Without a thread to be had the work is done in line.
struct BlockWorker {
    std::function<bool(const SplitBlock&, int)> work;
    const SplitBlock* blocks = nullptr;  // the blocks of the pass

    std::mutex lock;
    std::condition_variable changed;
    int pending = -1;  // block handed over and not yet done
    bool stop = false;
    bool failed = false;
    std::thread thread;
    bool threaded = false;

    BlockWorker() = default;
    BlockWorker(const BlockWorker&) = delete;
    BlockWorker& operator=(const BlockWorker&) = delete;
    ~BlockWorker();
};

void startWorker(BlockWorker& worker);
// Hands block `index` to the worker once it is done with the previous one; false when the
// worker has failed.
bool submitBlock(BlockWorker& worker, int index);
// Waits until the worker is done with its block (the worker keeps running).
bool waitForWorker(BlockWorker& worker);
// Waits for the last block and ends the worker's thread; false when any block failed.
bool stopWorker(BlockWorker& worker);

}  // namespace torval
