// The HTTP server alone over an SDS folder, for the dataselect benchmark and for trying FDSN
// clients by hand:
//   orvex_http_serve make-day DIR YYYY-MM-DD RATE   writes one day of XX.ORVX..EHZ into DIR
//   orvex_http_serve serve DIR [ADDR:]PORT [WEBDIR] serves DIR until SIGINT or SIGTERM
#include <libmseed.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "station/archive/sds_layout.h"
#include "station/archive/sds_reader.h"
#include "station/fdsn/fdsn_request.h"
#include "station/http/http_server.h"

using namespace orvex::station;

namespace {

// Carries the open stream through mst_pack's untyped handler argument to writeRecord.
struct Output {
    std::ofstream file;
};

// mst_pack calls this once for each finished record, so records reach the file in packing order.
void writeRecord(char* record, int length, void* data) {
    static_cast<Output*>(data)->file.write(record, length);
}

int makeDay(const std::string& dir, const std::string& date, double rate) {
    auto start = parseFdsnTime(date);
    if (!start) {
        std::cerr << "bad date " << date << "\n";
        return 2;
    }
    const std::filesystem::path path = sdsPath(dir, {"XX", "ORVX", "", "EHZ"}, *start);
    std::filesystem::create_directories(path.parent_path());
    Output out;
    out.file.open(path, std::ios::binary);
    // A microseismic-like signal: a slow swell, a 1 Hz sine and a little noise, in counts.
    const int64_t total = static_cast<int64_t>(86400 * rate);
    // Ten minutes of samples at a time: at rate 100 that is 60000 samples, and the day takes 144
    // blocks.
    const int64_t block = static_cast<int64_t>(600 * rate);
    // The seed is fixed, so the same date and rate give the same samples on each run.
    uint32_t noise = 12345;
    for (int64_t first = 0; first < total; first += block) {
        // Truncation can leave a short last block: at rate 1.001, total is 86486 and block is 600,
        // so 86 samples remain after 144 blocks.
        const int64_t count = std::min(block, total - first);
        auto* samples = static_cast<int32_t*>(std::malloc(static_cast<size_t>(count) * 4));
        for (int64_t i = 0; i < count; ++i) {
            // Time counts from the start of the day, not of the block, which keeps both sines
            // continuous across block edges.
            const double t = static_cast<double>(first + i) / rate;
            // Unsigned arithmetic wraps by definition. The top eight bits, less 128, add between
            // -128 and 127 counts.
            noise = noise * 1664525u + 1013904223u;
            samples[i] = static_cast<int32_t>(std::lround(3000 * std::sin(2 * M_PI * 0.15 * t) +
                                                          800 * std::sin(2 * M_PI * 1.0 * t) +
                                                          static_cast<double>(noise >> 24) - 128));
        }
        MSTrace* mst = mst_init(nullptr);
        std::snprintf(mst->network, sizeof mst->network, "XX");
        std::snprintf(mst->station, sizeof mst->station, "ORVX");
        std::snprintf(mst->channel, sizeof mst->channel, "EHZ");
        mst->dataquality = 'D';
        // Computed from the sample index, so rounding to whole microseconds doesn't build up over
        // blocks. At rate 100, first = 60000 gives 600000000, ten minutes.
        mst->starttime =
            *start + static_cast<int64_t>(std::llround(static_cast<double>(first) * 1e6 / rate));
        mst->samprate = rate;
        mst->datasamples = samples;  // mst_pack may move and reallocate them; mst_free frees
        mst->numsamples = count;
        mst->samplecnt = count;
        mst->sampletype = 'i';
        int64_t packed = 0;
        // Records are 512 bytes, big-endian and Steim-2 compressed. The flush flag after &packed
        // also writes the partly filled last record; without it the block's tail would be lost in
        // mst_free.
        mst_pack(mst, writeRecord, &out, 512, DE_STEIM2, 1, &packed, 1, 0, nullptr);
        mst_free(&mst);
    }
    return out.file ? 0 : 1;
}

int serve(const std::string& dir, const std::string& listen, const std::string& web) {
    HttpConfig config;
    if (std::string error = parseListenAddress("--http", listen, config.listen); !error.empty()) {
        std::cerr << error << "\n";
        return 2;
    }
    config.archiveRoot = dir;
    config.webRoot = web;
    // The ring, status and io are declared before the server, so they are destroyed after it.
    RecordRing ring;
    StationStatus status;
    // No trace runs here: the status lists the archive's streams and says "stopped".
    for (const ChannelExtent& e : listChannelExtents(dir, nullptr))
        status.archived.push_back({e.id, e.sampleRate, e.startMicros, e.endMicros});
    boost::asio::io_context io;
    std::string error;
    auto server = startHttpServer(io, config, ring, status, error);
    if (!server) {
        std::cerr << error << "\n";
        return 1;
    }
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping io makes the run() below return, which starts the shutdown.
    signals.async_wait([&](auto, int) { io.stop(); });
    std::cout << "listening on " << config.listen.address << ":" << httpServerPort(*server)
              << std::endl;
    io.run();
    // A stopped io_context stays stopped until restarted; without this, run_for would return at
    // once and run no handlers.
    io.restart();
    // Stopping happens on a second thread while this one runs io for up to a second, so handlers
    // still pending can complete.
    std::thread stopper([&] { stopHttpServer(*server); });
    io.run_for(std::chrono::seconds(1));
    stopper.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make-day" && argc == 5) return makeDay(argv[2], argv[3], std::atof(argv[4]));
    if (mode == "serve" && (argc == 4 || argc == 5))
        return serve(argv[2], argv[3], argc == 5 ? argv[4] : "");
    std::cerr << "usage: orvex_http_serve make-day DIR YYYY-MM-DD RATE\n"
                 "       orvex_http_serve serve DIR [ADDR:]PORT [WEBDIR]\n";
    // A wrong argument count ends here too, with the same code as a bad date or listen address.
    return 2;
}
