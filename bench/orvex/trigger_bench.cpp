// The trigger on one stream at 200 samples a second, fed one-second blocks of noise with a
// burst now and then, as the station feeds it. `core_ppm` is the share of one core the trigger
// takes at that rate, in millionths (the CPU time of one block over the block's second; 10,000
// is 1 %); items are samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "station/trigger/trigger.h"

namespace {

using namespace orvex::station;

constexpr double kRate = 200;
constexpr int64_t kStart = 1'798'113'600'000'000;

// Two minutes of noise with a burst of two seconds in the middle, in one-second blocks.
std::vector<TimedBlock> series() {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-60, 60);
    std::vector<TimedBlock> blocks;
    for (int s = 0; s < 120; ++s) {
        TimedBlock b;
        b.stream = {"XX", "ORVX", "", "EHZ"};
        b.startMicros = kStart + s * 1'000'000LL;
        b.sampleRate = kRate;
        for (int i = 0; i < 200; ++i) {
            double burst = (s == 60 || s == 61) ? 2000 * std::sin(0.16 * (s * 200 + i)) : 0;
            b.samples.push_back(noise(random) + static_cast<int32_t>(std::lround(burst)));
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time the loop took per one-second block, in millionths of that second.
void share(benchmark::State& state, double cpuSeconds) {
    state.SetItemsProcessed(state.iterations() * 200);
    state.counters["core_ppm"] = cpuSeconds / static_cast<double>(state.iterations()) * 1e6;
}

// detectEvents alone: the running sums, the filter and the on/off rule.
void BM_DetectEvents(benchmark::State& state) {
    TriggerOptions o;
    parseTriggerOption(state.range(1) ? "1,300,3.5,1.5,2" : "1,30,3.5,1.5,2", o);
    if (state.range(0)) parseTriggerBand("1,10", o);
    const std::vector<TimedBlock> blocks = series();
    StreamTrigger s = makeStreamTrigger(o, blocks[0].stream, kRate);
    std::vector<TriggerEvent> ended;
    size_t k = 0;
    int64_t offset = 0;
    const double cpu = threadCpuSeconds();
    for (auto _ : state) {
        TimedBlock b = blocks[k];
        b.startMicros += offset;
        detectEvents(s, o, b, ended);
        benchmark::DoNotOptimize(s.ratio);
        if (++k == blocks.size()) {
            k = 0;
            offset += 120'000'000;
            ended.clear();
        }
    }
    share(state, threadCpuSeconds() - cpu);
}
BENCHMARK(BM_DetectEvents)->ArgNames({"band", "lta300"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

// feedTrigger as the station calls it: the above plus the latest ratio for the HTTP list and,
// every two minutes, an event written to events.csv and fsynced.
void BM_FeedTrigger(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "trigger-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    TriggerOptions o;
    parseTriggerOption("1,30,3.5,1.5,2", o);
    parseTriggerBand("1,10", o);
    o.folder = dir.string();
    std::string error;
    // The trigger writes a line per event to standard error: not into the benchmark's table.
    std::fflush(stderr);
    const int console = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
    auto trigger = startTrigger(o, nullptr, error);
    const std::vector<TimedBlock> blocks = series();
    size_t k = 0;
    int64_t offset = 0;
    const double cpu = threadCpuSeconds();
    for (auto _ : state) {
        TimedBlock b = blocks[k];
        b.startMicros += offset;
        feedTrigger(*trigger, b);
        if (++k == blocks.size()) {
            k = 0;
            offset += 120'000'000;
        }
    }
    const double used = threadCpuSeconds() - cpu;
    trigger.reset();
    std::fflush(stderr);
    ::dup2(console, 2);
    ::close(console);
    share(state, used);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_FeedTrigger);

}  // namespace

BENCHMARK_MAIN();
