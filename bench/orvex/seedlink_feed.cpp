// A stand-in station for measuring the SeedLink server and for trying clients against it: the
// server on its own io_context thread, fed by a writer thread that packs a synthetic signal
// into 512-byte Steim-2 records on the host clock, one update a second, each update written
// out whole (so about three records a second at 200 Hz on 3 channels). Updates fall on whole
// seconds of the host clock and each is packed at the moment of its last sample, so every
// record is appended at the first whole second at or after its last sample (seedlink_load
// --appended-on-second times records from there). At the end it prints the CPU time of the
// server's thread and of the process, and how late the updates woke (the part of a client's
// latency that is the feeder's).
//
// With --datalink ADDR:PORT the same records go, each as it is packed, to another server over
// DataLink (a WRITE without acknowledgement per record) instead of to the station's server,
// which is then not started: the peer server is measured on exactly the records the station's
// server gets.
//
//   seedlink_feed [--seedlink [ADDR:]PORT | --datalink ADDR:PORT] [--rate HZ] [--channels N]
//                 [--seconds S] [--max-clients N] [--stream NET.STA]
// --seconds 0 runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "station/seedlink/seedlink_server.h"

using namespace orvex::station;

namespace {

// Set by the signal handlers and read by the feed loop in main, which tests it once per update.
std::atomic<bool> stopRequested{false};

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads any CPU clock as seconds, so main uses it for the server thread's clock and for the
// process clock. 2 s and 500,000,000 ns give 2.5.
double threadSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// One channel's packing state. The trace comes from mst_init and is freed by main at the end, not
// by a destructor. samplesMade counts samples since the common start, so it is also the index of
// the next one to make.
struct Channel {
    std::string code;
    MSTrace* trace = nullptr;
    int64_t samplesMade = 0;
};

struct PackTarget {
    RecordRing* ring;
    const std::string* network;
    const std::string* station;
    const std::string* channel;
    double rate;
    int datalink;  // a connected DataLink socket, or -1 for the ring
    bool failed;
};

// Sends a record to a DataLink server: the pre-header "DL" and the header's length, the WRITE
// header (legacy stream ID, start and end in microseconds, N for no acknowledgement, size),
// then the record.
bool writeDataLink(int fd, const std::string& streamId, int64_t start, int64_t end,
                   const char* record, int length) {
    const std::string header = "WRITE " + streamId + " " + std::to_string(start) + " " +
                               std::to_string(end) + " N " + std::to_string(length);
    std::string packet = "DL";
    packet += static_cast<char>(header.size());
    packet += header;
    packet.append(record, static_cast<size_t>(length));
    size_t sent = 0;
    while (sent < packet.size()) {
        const ssize_t n = ::send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

int connectDataLink(const std::string& target) {
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &addr.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void addPacked(char* record, int length, void* data) {
    auto* t = static_cast<PackTarget*>(data);
    if (t->datalink >= 0) {
        MSRecord* msr = nullptr;
        if (msr_parse(record, length, &msr, length, 0, 0) != MS_NOERROR) return;
        const int64_t start = msr->starttime, end = msr_endtime(msr);
        msr_free(&msr);
        const std::string id = *t->network + "_" + *t->station + "__" + *t->channel + "/MSEED";
        if (!writeDataLink(t->datalink, id, start, end, record, length)) t->failed = true;
        return;
    }
    MSRecord* msr = nullptr;
    if (msr_parse(record, length, &msr, length, 0, 0) != MS_NOERROR) return;
    Record r;
    r.network = *t->network;
    r.station = *t->station;
    r.channel = *t->channel;
    r.startMicros = msr->starttime;
    r.sampleCount = static_cast<int>(msr->samplecnt);
    r.sampleRate = t->rate;
    r.endMicros = r.startMicros + static_cast<int64_t>((r.sampleCount - 1) * 1e6 / t->rate);
    r.bytes.assign(record, record + length);
    msr_free(&msr);
    appendRecord(*t->ring, std::move(r));
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "18000", stream = "XX.ORVX", datalink;
    double rate = 200;
    int channels = 3, seconds = 30, maxClients = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--seedlink")
            listen = v;
        else if (a == "--rate")
            rate = std::stod(v);
        else if (a == "--channels")
            channels = std::stoi(v);
        else if (a == "--seconds")
            seconds = std::stoi(v);
        else if (a == "--max-clients")
            maxClients = std::stoi(v);
        else if (a == "--stream")
            stream = v;
        else if (a == "--datalink")
            datalink = v;
        else {
            std::fprintf(stderr, "seedlink_feed: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const std::string network = stream.substr(0, stream.find('.'));
    const std::string station = stream.substr(stream.find('.') + 1);

    SeedLinkOptions options;
    if (std::string refusal = parseListenAddress("--seedlink", listen, options.listen);
        !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 2;
    }
    std::string error;
    options.maxClients = maxClients;
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    RecordRing ring;
    StationStatus status;
    std::shared_ptr<SeedLinkServer> server;
    int datalinkFd = -1;
    if (!datalink.empty()) {
        datalinkFd = connectDataLink(datalink);
        if (datalinkFd < 0) {
            std::fprintf(stderr, "seedlink_feed: cannot connect to DataLink at %s\n",
                         datalink.c_str());
            return 1;
        }
    } else {
        server = startSeedLinkServer(io, ring, status, options, error);
        if (!server) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::atomic<clockid_t> serverClock{CLOCK_THREAD_CPUTIME_ID};
    std::atomic<bool> clockReady{false};
    std::thread serverThread([&] {
        clockid_t c;
        pthread_getcpuclockid(pthread_self(), &c);
        serverClock = c;
        clockReady = true;
        io.run();
    });
    while (!clockReady) std::this_thread::yield();
    if (server)
        std::printf("seedlink_feed: %s.%s, %d channels at %g Hz, SeedLink on %s:%u\n",
                    network.c_str(), station.c_str(), channels, rate,
                    options.listen.address.c_str(), seedLinkPort(*server));
    else
        std::printf("seedlink_feed: %s.%s, %d channels at %g Hz, DataLink to %s\n", network.c_str(),
                    station.c_str(), channels, rate, datalink.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { stopRequested = true; });
    std::signal(SIGTERM, [](int) { stopRequested = true; });

    const char* codes[] = {"EHZ", "EHN", "EHE", "EH1", "EH2", "EH3"};
    std::vector<Channel> chans(static_cast<size_t>(std::min(channels, 6)));
    // Sample n lies at start + n / rate, start a whole second; update s (from 1) takes the
    // samples up to the one at start + s seconds and is packed when the host clock reaches it.
    const int64_t start = (nowMicros() / 1000000 + 1) * 1000000;
    for (size_t c = 0; c < chans.size(); ++c) {
        chans[c].code = codes[c];
        chans[c].trace = mst_init(nullptr);
        std::snprintf(chans[c].trace->network, 11, "%s", network.c_str());
        std::snprintf(chans[c].trace->station, 11, "%s", station.c_str());
        std::snprintf(chans[c].trace->channel, 11, "%s", codes[c]);
        chans[c].trace->dataquality = 'D';
        chans[c].trace->samprate = rate;
        chans[c].trace->sampletype = 'i';
        chans[c].trace->starttime = start;
    }
    std::mt19937 noise(1);
    std::uniform_int_distribution<int> jitter(-20, 20);
    const double cpu0 = threadSeconds(serverClock), proc0 = threadSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = std::chrono::steady_clock::now();
    std::vector<double> lateMs;  // how long after its last sample each update woke
    bool datalinkFailed = false;
    for (int s = 0; (seconds == 0 || s < seconds) && !stopRequested && !datalinkFailed; ++s) {
        const int64_t at = start + int64_t{1000000} * (s + 1);
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::microseconds(at))));
        lateMs.push_back(static_cast<double>(nowMicros() - at) / 1000.0);
        for (Channel& ch : chans) {
            const auto due = static_cast<int64_t>(std::floor((s + 1) * rate)) + 1;
            std::vector<int32_t> samples;
            for (int64_t n = ch.samplesMade; n < due; ++n)
                samples.push_back(static_cast<int32_t>(
                    1000 * std::sin(2 * M_PI * 1.3 * static_cast<double>(n) / rate) +
                    jitter(noise)));
            // Appends to the trace's sample buffer (libmseed grows it with realloc).
            MSTrace* t = ch.trace;
            t->datasamples =
                std::realloc(t->datasamples, (t->numsamples + samples.size()) * sizeof(int32_t));
            std::memcpy(static_cast<int32_t*>(t->datasamples) + t->numsamples, samples.data(),
                        samples.size() * sizeof(int32_t));
            t->numsamples += static_cast<int64_t>(samples.size());
            t->samplecnt += static_cast<int64_t>(samples.size());
            ch.samplesMade = due;
            PackTarget target{&ring, &network, &station, &ch.code, rate, datalinkFd, false};
            int64_t packed = 0;
            // Every update is written out, full or not, as the station's packer does.
            mst_pack(t, addPacked, &target, 512, DE_STEIM2, 1, &packed, 1, 0, nullptr);
            if (target.failed) {
                std::fprintf(stderr, "seedlink_feed: the DataLink server closed the connection\n");
                datalinkFailed = true;
            }
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = threadSeconds(serverClock) - cpu0;
    const double proc = threadSeconds(CLOCK_PROCESS_CPUTIME_ID) - proc0;
    int clients;
    {
        std::lock_guard lock(status.mutex);
        clients = status.seedlinkClients;
    }
    std::sort(lateMs.begin(), lateMs.end());
    std::printf(
        "seedlink_feed: %.1f s, %d clients at the end, server thread %.3f s CPU (%.2f %% of a "
        "core), whole process %.2f %%; updates woke %.2f ms late (median), %.2f ms at most\n",
        wall, clients, cpu, 100 * cpu / wall, 100 * proc / wall,
        lateMs.empty() ? 0.0 : lateMs[lateMs.size() / 2], lateMs.empty() ? 0.0 : lateMs.back());
    if (server) stopSeedLinkServer(*server);
    if (datalinkFd >= 0) ::close(datalinkFd);
    guard.reset();
    io.stop();
    serverThread.join();
    for (Channel& ch : chans) mst_free(&ch.trace);
    return 0;
}
