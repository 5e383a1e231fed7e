// Conversion throughput on a 16 MiB recorder file in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"

namespace {

std::string makeInput(const std::string& dir, int64_t frames) {
    std::string path = dir + "/in.wvm";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::string header = "KR70\r\nBENCH\r\n12:34:56 02/04/90\r\n\r\n\r\n\r\n\r\nABC\r\n";
    header.resize(1078, '\0');
    std::fwrite(header.data(), 1, header.size(), file);
    std::vector<unsigned char> block(6 * 4096);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
    for (int64_t done = 0; done < frames; done += 4096)
        std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
    return path;
}

void BM_ConvertFile(benchmark::State& state) {
    char pattern[] = "/tmp/torval-bench-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    const int64_t frames = state.range(0);
    std::string input = makeInput(dir, frames);
    std::string output = dir + "/out.sds";
    if (std::freopen("/dev/null", "w", stdout) == nullptr) state.SkipWithError("no /dev/null");
    for (auto _ : state) {
        torval::ConverterState converter;
        if (torval::convertFile(converter, input, output) != 0)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(state.iterations() * (1078 + 6 * frames));
    std::remove(input.c_str());
    std::remove(output.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_ConvertFile)->Arg(16 * 1024 * 1024 / 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
