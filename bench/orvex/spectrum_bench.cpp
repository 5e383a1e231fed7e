// The display data menu's F2 path on 8192 samples (conversion, mean, window, FFT, dB, range,
// then frame, grid, labels and trace drawn into the emulated EGA page), and the FFT alone
// against FFTW's plan for the same transform (unscaled, kernel e^(+2 pi i jk / n), in place).
// After the runs a table gives the time of each FFT size relative to FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acquisition/simulated_data.h"
#include "palib/show_plot.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "promat/promat13.h"
#include "shell/program.h"
#include "shell/show_spectrum.h"

namespace {

using orvex::PlotPoint;
using orvex::PlotSeries;

PlotSeries noise(int n) {
    PlotSeries a(n + 1);
    unsigned state = 12345;
    for (int k = 1; k <= n; ++k) {
        state = state * 1103515245u + 12345u;
        a[k].x = static_cast<double>(state >> 8) / (1 << 24) - 0.5;
        state = state * 1103515245u + 12345u;
        a[k].y = static_cast<double>(state >> 8) / (1 << 24) - 0.5;
    }
    return a;
}

void BM_SpectrumPath(benchmark::State& state) {
    pc::Machine m;
    pc::initMachine(m, pc::Adapter::Vga, "", "");
    orvex::Program p;
    for (int k = 0; k < 16; ++k) p.display.colourMap[k] = static_cast<int16_t>(k);
    p.display.displayType = orvex::DisplayType::Vga;
    p.sampleBlock.assign(orvex::kMaxSamples + 1, 0);
    p.plotSeries.assign(orvex::kMaxSamples + 1, PlotPoint{});
    p.currentSettings.setSize = 8192;
    pc::seedRandom(m, 1);
    orvex::createSimulatedData(m, p.sampleBlock, 8192, p.currentSettings.voltsPerCount, 200, 16,
                               {12.5, 1.0, 0.01});
    for (auto _ : state) {
        int16_t count = orvex::prepareSpectrum(p, m);
        orvex::PlotRequest request = p.plotTexts;
        request.count = count;
        request.displayType = orvex::DisplayType::Vga;
        request.noInteraction = true;
        request.frameColour = 14;
        request.traceColour = 7;
        orvex::PlotResult result;
        orvex::showPlot(m, p.plotSeries, request, result);
        benchmark::DoNotOptimize(m.graphics.pages[0].data());
    }
    state.counters["frames_of_60Hz"] = benchmark::Counter(
        60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpectrumPath)->Unit(benchmark::kMicrosecond);

// fftForward as the spectrum calls it: the copy into the work array, the core, the copy back.
void BM_FftForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    pc::Machine m;
    pc::initMachine(m, pc::Adapter::Vga, "", "");
    const PlotSeries input = noise(n);
    PlotSeries a = input;
    for (auto _ : state) {
        orvex::fftForward(m, a, n);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftForward)->RangeMultiplier(2)->Range(64, 8192);

// The core alone on its work array.
void BM_FftCore(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const PlotSeries input = noise(n);
    std::vector<double> work(2 * n + 1);
    for (int k = 1; k <= n; ++k) {
        work[2 * k - 1] = input[k].x;
        work[2 * k] = input[k].y;
    }
    for (auto _ : state) {
        orvex::fftCore(work, n, +1);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftCore)->RangeMultiplier(2)->Range(64, 8192);

// FFTW's measured plan for the same in-place complex transform.
void BM_Fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fftw_complex* data = fftw_alloc_complex(n);
    fftw_plan plan = fftw_plan_dft_1d(n, data, data, FFTW_BACKWARD, FFTW_MEASURE);
    const PlotSeries input = noise(n);
    for (int k = 0; k < n; ++k) {
        data[k][0] = input[k + 1].x;
        data[k][1] = input[k + 1].y;
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
}
BENCHMARK(BM_Fftw)->RangeMultiplier(2)->Range(64, 8192);

// The console output, then the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Each run's time per iteration; with repetitions the median wins over single runs.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = r.run_name.function_name;
            const std::string args = r.run_name.args;
            if (args.empty()) continue;
            const int n = std::stoi(args);
            if (!median && medians_[name].count(n) != 0) continue;
            if (median) medians_[name].insert(n);
            times_[name][n] =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto& fftw = times_["BM_Fftw"];
        if (fftw.empty()) return;
        std::printf("\n%6s %14s %14s %14s %12s %12s\n", "n", "fftForward ns", "fftCore ns",
                    "FFTW ns", "forward/FFTW", "core/FFTW");
        for (const auto& [n, reference] : fftw) {
            const double forward = times_["BM_FftForward"][n] * 1e9;
            const double core = times_["BM_FftCore"][n] * 1e9;
            std::printf("%6d %14.0f %14.0f %14.0f %12.2f %12.2f\n", n, forward, core,
                        reference * 1e9, forward / (reference * 1e9), core / (reference * 1e9));
        }
    }

  private:
    std::map<std::string, std::map<int, double>> times_;
    std::map<std::string, std::set<int>> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
