// Fills an SDS archive with HOURS of one stream's records ending at the host clock's now, as
// the station itself would have written them: the samples of recsim's default channel 1
// (a 1 Hz sine of 1500 counts with noise) cut into blocks of BLOCK_SECONDS (the live trace's
// update), each block packed by the station's packer (so each leaves one partly filled record,
// as on the line) into the day files at the archive's paths, with the station's sequence file
// beside them. A station started on the folder then reloads a full ring of HOURS.
//
// The station's writer syncs every record, which for a day of records takes minutes on a disk;
// here each day file is appended to with plain writes and synced once when it is closed.
//
//   orvex_station_fill DIR HOURS RATE [BLOCK_SECONDS] [NET.STA[.LOC]] [CHANNEL]
//   (defaults: 1 s blocks, XX.ORVX, EHZ)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "station/archive/sds_layout.h"
#include "station/archive/sds_writer.h"
#include "station/mseed/record_packer.h"
#include "station/ring/sequence_state.h"
#include "station/station.h"
#include "station/stream_codes.h"

using namespace orvex::station;

namespace {

struct Appender {
    std::map<std::string, int> fds;  // day file path -> open descriptor

    bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
        auto it = fds.find(path);
        if (it == fds.end()) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            it = fds.emplace(path, fd).first;
        }
        return ::write(it->second, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
    }
    ~Appender() {
        for (auto& [path, fd] : fds) {
            ::fsync(fd);
            ::close(fd);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: orvex_station_fill DIR HOURS RATE [BLOCK_SECONDS] [NET.STA[.LOC]] "
                     "[CHANNEL]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double hours = std::atof(argv[2]);
    const int rate = std::atoi(argv[3]);
    const double blockSeconds = argc > 4 ? std::atof(argv[4]) : 1.0;
    StreamCodes codes;
    if (argc > 5) {
        if (std::string error = parseStreamOption(argv[5], codes); !error.empty()) {
            std::fprintf(stderr, "orvex_station_fill: %s\n", error.c_str());
            return 2;
        }
    }
    StreamId stream = streamFor(codes, 1);
    if (argc > 6) stream.channel = argv[6];
    if (hours <= 0 || rate <= 0 || blockSeconds <= 0) {
        std::fprintf(stderr, "orvex_station_fill: HOURS, RATE and BLOCK_SECONDS must be > 0\n");
        return 2;
    }

    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto total = static_cast<int64_t>(hours * 3600.0 * rate);
    const auto perBlock = std::max<int64_t>(1, std::llround(blockSeconds * rate));
    const int64_t start = now - static_cast<int64_t>(std::llround(total * 1e6 / rate));

    std::mt19937 noise(1);
    std::uniform_int_distribution<int> spread(-100, 100);
    Appender out;
    uint64_t sequence = 1;
    size_t bytes = 0;
    std::vector<Record> records;
    for (int64_t first = 0; first < total; first += perBlock) {
        TimedBlock block;
        block.stream = stream;
        block.sampleRate = rate;
        block.startMicros = start + static_cast<int64_t>(std::llround(first * 1e6 / rate));
        block.newSegment = first == 0;
        const int64_t count = std::min(perBlock, total - first);
        block.samples.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            block.samples[static_cast<size_t>(i)] =
                static_cast<int32_t>(std::lround(1500 * std::sin(2 * M_PI * t)) + spread(noise));
        }
        records.clear();
        std::string error;
        if (!packBlock(block, sequence, records, error)) {
            std::fprintf(stderr, "orvex_station_fill: %s\n", error.c_str());
            return 1;
        }
        for (const Record& r : records) {
            const std::string path = sdsPath(dir, stream, r.startMicros);
            if (!out.write(path, r.bytes)) {
                std::perror(("orvex_station_fill: " + path).c_str());
                return 1;
            }
            bytes += r.bytes.size();
        }
        sequence += records.size();
    }
    SequenceState state{{stationKey(stream.network, stream.station), sequence}};
    std::string error;
    if (!saveSequenceState(sequenceFilePath(dir), state, error)) {
        std::fprintf(stderr, "orvex_station_fill: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "orvex_station_fill: %s, %.2f h at %d samples/s in %g s blocks: %llu records, "
        "%zu bytes\n",
        streamText(stream).c_str(), hours, rate, blockSeconds,
        static_cast<unsigned long long>(sequence - 1), bytes);
    return 0;
}
