// The station's time error against recsim's truth: reads an archive's day files (libmseed),
// recsim's --truth and --sent files, finds each archived sample's index in the stream from the
// words sent (a ramp makes every run of words unique) and prints, for the samples after
// SKIP seconds of the stream, the error's median, 99th percentile and maximum in milliseconds,
// the number of traces as libmseed joins them, and whether words were lost.
//
//   orvex_time_error ARCHIVE TRUTH SENT [SKIP]
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Samples {
    int64_t start = 0;
    double rate = 0;
    std::vector<int32_t> values;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: orvex_time_error ARCHIVE TRUTH SENT [SKIP]\n");
        return 2;
    }
    const double skip = argc > 4 ? std::atof(argv[4]) : 60;
    long long truth = 0;
    double ppm = 0;
    if (std::sscanf(readAll(argv[2]).c_str(), "%lld %lf", &truth, &ppm) != 2) {
        std::fprintf(stderr, "no truth in %s\n", argv[2]);
        return 1;
    }
    const std::string sentBytes = readAll(argv[3]);
    std::vector<int16_t> sent(sentBytes.size() / 2);
    std::memcpy(sent.data(), sentBytes.data(), sent.size() * 2);

    std::vector<Samples> records;
    MSTraceGroup* group = mst_initgroup(nullptr);
    for (auto& e : fs::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file() || e.path().parent_path().extension() != ".D") continue;
        MSRecord* msr = nullptr;
        int status;
        while ((status = ms_readmsr(&msr, e.path().c_str(), 0, nullptr, nullptr, 1, 1, 0)) ==
               MS_NOERROR) {
            Samples s;
            s.start = msr->starttime;
            s.rate = msr_samprate(msr);
            auto* data = static_cast<int32_t*>(msr->datasamples);
            s.values.assign(data, data + msr->numsamples);
            records.push_back(std::move(s));
            mst_addmsrtogroup(group, msr, 0, -1.0, -1.0);
        }
        ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    }
    const int traces = group->numtraces;
    mst_freegroup(&group);
    if (records.empty()) {
        std::fprintf(stderr, "no records in %s\n", argv[1]);
        return 1;
    }
    std::sort(records.begin(), records.end(),
              [](const Samples& a, const Samples& b) { return a.start < b.start; });
    const auto first = std::find(sent.begin(), sent.end(), records[0].values.at(0));
    if (first == sent.end()) {
        std::fprintf(stderr, "the archive's first word was not sent\n");
        return 1;
    }
    const double period = 1e6 / (200 * (1 + ppm * 1e-6));
    size_t index = static_cast<size_t>(first - sent.begin());
    const size_t firstIndex = index;
    bool lost = false;
    std::vector<double> errors;
    for (const Samples& r : records) {
        for (size_t n = 0; n < r.values.size() && !lost; ++n, ++index) {
            if (index >= sent.size() || r.values[n] != sent[index]) {
                lost = true;
                break;
            }
            const double sampled = static_cast<double>(index) * period;
            if (sampled < skip * 1e6) continue;
            const double placed = static_cast<double>(r.start) + n * 1e6 / r.rate;
            errors.push_back(std::abs(placed - (static_cast<double>(truth) + sampled)));
        }
    }
    if (errors.empty()) {
        std::fprintf(stderr, "no samples past %g s\n", skip);
        return 1;
    }
    std::sort(errors.begin(), errors.end());
    std::printf(
        "ppm %+g samples %zu median %.3f p99 %.3f max %.3f ms traces %d first %zu lost %s "
        "unarchived %zu\n",
        ppm, errors.size(), errors[errors.size() / 2] / 1000,
        errors[errors.size() * 99 / 100] / 1000, errors.back() / 1000, traces, firstIndex,
        lost ? "yes" : "no", sent.size() - index);
    return 0;
}
