// Conversion throughput on a 16 MiB recorder file in the page cache, SUDS only and with the
// miniSEED file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

// Argument 0: frames; argument 1: 1 to write the miniSEED file too.
void BM_ConvertFile(benchmark::State& state) {
    char pattern[] = "/tmp/torval-bench-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    const int64_t frames = state.range(0);
    std::string input = makeInput(dir, frames);
    std::string output = dir + "/out.sds";
    // The converter's console lines go to /dev/null while it runs; the benchmark's own report
    // on standard output comes after.
    std::fflush(stdout);
    const int console = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (console < 0 || null < 0 || ::dup2(null, 1) < 0) state.SkipWithError("no /dev/null");
    for (auto _ : state) {
        torval::ConverterState converter;
        converter.writeMseed = state.range(1) != 0;
        if (torval::convertFile(converter, input, output) != 0)
            state.SkipWithError("conversion failed");
    }
    std::fflush(stdout);
    if (console >= 0) {
        ::dup2(console, 1);
        ::close(console);
    }
    if (null >= 0) ::close(null);
    state.SetBytesProcessed(state.iterations() * (1078 + 6 * frames));
    std::remove(input.c_str());
    std::remove(output.c_str());
    std::remove((output + torval::kMseedSuffix).c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_ConvertFile)
    ->Args({16 * 1024 * 1024 / 6, 0})
    ->Args({16 * 1024 * 1024 / 6, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
