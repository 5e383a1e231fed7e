// The real orvex in station mode, headless, against recsim on a pseudo-terminal: what the
// archive holds against what recsim sent, the times it gives them, a kill -9 in mid-run, a
// stop by signal, the retries after device errors, and SeedLink clients during a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_child.h"
#include "station/common/timed_block.h"
#include "station/mseed/record_packer.h"
#include "station/ring/sequence_state.h"
#include "station/station.h"
#include "station_records.h"
#include "temp_dir.h"
#include "test_sockets.h"

namespace orvex::station {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DecodedRecord;
using test::decodeFile;
using test::freePort;
using testing_support::Child;
using testing_support::TempDir;

int64_t wallMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// recsim on dir/com1 with a ramp, so that a word lost or repeated shows; --sent and --log in
// dir. `sentAt` is the wall clock when the first sent word appeared.
struct Recorder {
    fs::path dir;
    std::unique_ptr<Child> child;
    Recorder(const fs::path& d, const std::vector<std::string>& extra = {}) : dir(d) {
        std::vector<std::string> args{RECSIM_BINARY,
                                      "--link",
                                      (dir / "com1").string(),
                                      "--rate",
                                      "200",
                                      "--signal",
                                      "ramp:-20000:1",
                                      "--sent",
                                      (dir / "sent.raw").string(),
                                      "--log",
                                      (dir / "recsim.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<Child>(dir, "recsim", args);
        for (int i = 0; i < 200 && !fs::exists(dir / "com1"); ++i)
            std::this_thread::sleep_for(10ms);
    }
    // Watches the --sent file until its first word is there; the wall clock at that moment.
    int64_t firstWordMicros(std::chrono::milliseconds limit) const {
        auto until = std::chrono::steady_clock::now() + limit;
        std::error_code ec;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(dir / "sent.raw", ec) && fs::file_size(dir / "sent.raw", ec) >= 2)
                return wallMicros();
            std::this_thread::sleep_for(2ms);
        }
        return 0;
    }
    std::vector<int16_t> sent() const {
        std::string bytes = readText(dir / "sent.raw");
        std::vector<int16_t> words(bytes.size() / 2);
        std::memcpy(words.data(), bytes.data(), words.size() * 2);
        return words;
    }
};

std::vector<std::string> orvexArgs(const fs::path& dir, std::vector<std::string> extra) {
    std::vector<std::string> args{ORVEX_BINARY,
                                  "--station",
                                  "--headless",
                                  "--com1",
                                  (dir / "com1").string(),
                                  "--com2",
                                  (dir / "com2.dev").string(),
                                  "--event-log",
                                  (dir / "events.log").string(),
                                  "--archive",
                                  (dir / "archive").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ofstream(dir / "com2.dev").flush();
    return args;
}

std::vector<fs::path> dayFiles(const fs::path& archive) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(archive, ec))
        if (e.is_regular_file() && e.path().parent_path().extension() == ".D")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<DecodedRecord> archiveRecords(const fs::path& archive) {
    std::vector<DecodedRecord> all;
    for (const fs::path& f : dayFiles(archive)) {
        auto records = decodeFile(f);
        all.insert(all.end(), records.begin(), records.end());
    }
    return all;
}

// The index in `sent` where `run` lies whole, or -1.
long findRun(const std::vector<int16_t>& sent, const std::vector<int32_t>& run) {
    if (run.empty() || run.size() > sent.size()) return -1;
    for (size_t at = 0; at + run.size() <= sent.size(); ++at) {
        if (sent[at] != run[0]) continue;
        bool all = true;
        for (size_t i = 1; i < run.size() && all; ++i) all = sent[at + i] == run[i];
        if (all) return static_cast<long>(at);
    }
    return -1;
}

// Records of the archive grouped into segments as readers join them: a record that does not
// start within half a sample of where the one before it ends, at that one's rate, begins a new
// segment. Returns the sample count of each.
std::vector<size_t> segments(const std::vector<DecodedRecord>& records) {
    std::vector<size_t> counts;
    double end = 0;
    for (const DecodedRecord& r : records) {
        if (counts.empty() ||
            std::abs(static_cast<double>(r.startMicros) - end) > 0.5e6 / r.sampleRate)
            counts.push_back(0);
        counts.back() += r.samples.size();
        end = static_cast<double>(r.startMicros) + r.samples.size() * 1e6 / r.sampleRate;
    }
    return counts;
}

TEST(StationRun, TheArchiveIsTheContiguousRunRecsimSentOnOneTimeline) {
    TempDir dir;
    Recorder recorder(dir.path, {"--truth", (dir.path / "truth.txt").string()});
    // The first words wait for the recorder's clock to be fitted (about ten bursts).
    std::ofstream(dir.path / "end.keys") << "wait 20\n";
    Child orvex(dir.path, "orvex",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string()}));
    ASSERT_TRUE(orvex.wait(40s));
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");

    std::vector<DecodedRecord> records = archiveRecords(dir.path / "archive");
    ASSERT_FALSE(records.empty()) << readText(dir.path / "orvex.err");
    std::vector<int32_t> samples;
    for (const DecodedRecord& r : records) {
        EXPECT_EQ(r.network + "." + r.station + "." + r.location + "." + r.channel, "XX.ORVX..EHZ");
        EXPECT_NEAR(r.sampleRate, 200, 0.02);  // measured: within 100 ppm of the nominal
        samples.insert(samples.end(), r.samples.begin(), r.samples.end());
    }
    EXPECT_EQ(segments(records).size(), 1u);
    EXPECT_GE(samples.size(), 200u * 16);
    const std::vector<int16_t> sent = recorder.sent();
    const long at = findRun(sent, samples);
    ASSERT_GE(at, 0) << "the archive is not one run of the sent words";
    // Word `at` was sampled at the truth's time of word 0 plus at / 200 s.
    long long truth = 0;
    ASSERT_EQ(std::sscanf(readText(dir.path / "truth.txt").c_str(), "%lld", &truth), 1);
    const int64_t wordSampled = truth + at * 5'000;
    RecordProperty("start_offset_us", std::to_string(records[0].startMicros - wordSampled));
    EXPECT_LE(std::llabs(records[0].startMicros - wordSampled), 50'000)
        << "archive starts " << (records[0].startMicros - wordSampled) << " us from the word";
}

TEST(StationRun, KillNineLeavesEveryDayFileReadable) {
    TempDir dir;
    Recorder recorder(dir.path);
    Child orvex(dir.path, "orvex", orvexArgs(dir.path, {}));
    // Long enough for the recorder's clock to be fitted and records written.
    std::this_thread::sleep_for(40s);
    ASSERT_FALSE(orvex.wait(0ms)) << "ended without a key script: "
                                  << readText(dir.path / "orvex.err");
    orvex.signal(SIGKILL);
    ASSERT_TRUE(orvex.wait(5s));
    std::vector<fs::path> files = dayFiles(dir.path / "archive");
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) {
        EXPECT_EQ(fs::file_size(f) % 512, 0u) << f;
        EXPECT_FALSE(decodeFile(f).empty()) << f;
#ifdef MSEED2SAC
        std::string command = "cd '" + dir.path.string() + "' && " MSEED2SAC " '" + f.string() +
                              "' >mseed2sac.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << readText(dir.path / "mseed2sac.log");
#endif
    }
    // A second run appends to the same day file and goes on with the sequence numbers, past
    // those the killed run had reserved (some of which it may have given out).
    const auto before = archiveRecords(dir.path / "archive");
    const uint64_t reserved =
        loadSequenceState(sequenceFilePath((dir.path / "archive").string())).at("XX_ORVX");
    EXPECT_GT(reserved, static_cast<uint64_t>(before.back().sequence - 1))
        << "the file holds a number past every record's";
    std::ofstream(dir.path / "end.keys") << "wait 5\n";
    Child again(dir.path, "again",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string()}));
    ASSERT_TRUE(again.wait(30s));
    EXPECT_EQ(again.status, 0) << readText(dir.path / "again.err");
    const auto after = archiveRecords(dir.path / "archive");
    ASSERT_GT(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].samples, before[i].samples);
    EXPECT_EQ(after[before.size()].sequence, headerSequence(reserved));
}

TEST(StationRun, SigtermAndSigintEndCleanly) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        Recorder recorder(dir.path);
        Child orvex(dir.path, "orvex", orvexArgs(dir.path, {}));
        std::this_thread::sleep_for(5s);
        orvex.signal(signal);
        ASSERT_TRUE(orvex.wait(10s));
        EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");
        // Every whole update received is archived: what is missing at the end is at most the
        // update being received and the burst after it.
        std::vector<int32_t> samples;
        for (const DecodedRecord& r : archiveRecords(dir.path / "archive"))
            samples.insert(samples.end(), r.samples.begin(), r.samples.end());
        const std::vector<int16_t> sent = recorder.sent();
        const long at = findRun(sent, samples);
        ASSERT_GE(at, 0) << samples.size() << " samples archived";
        EXPECT_GE(at + static_cast<long>(samples.size()) + 400, static_cast<long>(sent.size()));
        // The exit command went out, after the trace's port was closed.
        const std::string events = readText(dir.path / "events.log");
        EXPECT_NE(events.find("serial send COM1 58\n"), std::string::npos) << events;
        EXPECT_NE(events.find("stop signal " + std::to_string(signal)), std::string::npos)
            << events;
    }
}

TEST(StationRun, AUserAtTheStationCapturesABlockAndComesBackToTheTrace) {
    TempDir dir;
    Recorder recorder(dir.path);
    // Enter captures a block into the display data menu; Esc there starts the trace again
    // (station mode has no main menu) and F6 in the trace ends the program.
    std::ofstream(dir.path / "user.keys")
        << "wait 4\nkey Enter\nwait 0.5\ntext menu.txt\nkey Esc\nwait 5\nkey F6\nwait 2\n";
    Child orvex(dir.path, "orvex",
                orvexArgs(dir.path, {"--keys", (dir.path / "user.keys").string()}));
    ASSERT_TRUE(orvex.wait(30s));
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");
    EXPECT_NE(readText(dir.path / "menu.txt").find("DISPLAY DATA MENU"), std::string::npos);
    const std::string events = readText(dir.path / "events.log");
    size_t digits = 0;
    for (size_t at = events.find("serial direct COM1 31"); at != std::string::npos;
         at = events.find("serial direct COM1 31", at + 1))
        ++digits;
    EXPECT_EQ(digits, 2u) << events;
    EXPECT_NE(events.find("serial send COM1 58"), std::string::npos) << "no exit command";
    // The time in the menu is a gap: two segments in the archive.
    std::vector<size_t> counts = segments(archiveRecords(dir.path / "archive"));
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_GE(counts[0], 400u);
    EXPECT_GE(counts[1], 400u);
}

TEST(StationRun, WithoutStationModeTheArchiveIsFedWhileTheTraceIsOnScreen) {
    TempDir dir;
    Recorder recorder(dir.path);
    std::ofstream(dir.path / "trace.keys") << "wait 0.5\nkey F1\nwait 5\n";
    std::vector<std::string> args =
        orvexArgs(dir.path, {"--keys", (dir.path / "trace.keys").string()});
    args.erase(std::find(args.begin(), args.end(), "--station"));
    Child orvex(dir.path, "orvex", args);
    ASSERT_TRUE(orvex.wait(30s));
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");
    std::vector<DecodedRecord> records = archiveRecords(dir.path / "archive");
    EXPECT_GE(records.size(), 3u);
    EXPECT_EQ(segments(records).size(), 1u);
}

TEST(StationRun, AfterAHangUpAnotherPseudoTerminalBehindTheLinkIsNotTaken) {
    // The recorder on the link's pseudo-terminal hangs up and goes; another recorder (another
    // station's, say) starts on a new pseudo-terminal, very likely under the freed number,
    // and the link leads there. The station must not take that recorder's words, nor send
    // it anything: it keeps retrying and says why it refuses.
    TempDir dir;
    fs::create_directories(dir.path / "first");
    fs::create_directories(dir.path / "second");
    std::ofstream(dir.path / "end.keys") << "wait 16\n";
    std::optional<Recorder> first;
    first.emplace(dir.path / "first", std::vector<std::string>{"--hangup-after", "5"});
    fs::create_symlink(dir.path / "first" / "com1", dir.path / "com1");
    Child orvex(dir.path, "orvex",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string()}));
    ASSERT_TRUE(first->child->wait(10s));
    fs::remove(dir.path / "com1");
    Recorder second(dir.path / "second");
    ASSERT_TRUE(fs::is_character_file(dir.path / "second" / "com1"));
    fs::create_symlink(dir.path / "second" / "com1", dir.path / "com1");
    ASSERT_TRUE(orvex.wait(40s));
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");
    const std::string errors = readText(dir.path / "orvex.err");
    EXPECT_NE(errors.find("retrying in 1 s"), std::string::npos) << errors;
    EXPECT_NE(errors.find("another may belong to another program's recorder; not used"),
              std::string::npos)
        << errors;
    EXPECT_NE(readText(dir.path / "events.log")
                  .find("serial error COM1 " + (dir.path / "com1").string() + " "),
              std::string::npos);

    // One segment, a run of what the first recorder sent; the second heard nothing.
    std::vector<DecodedRecord> records = archiveRecords(dir.path / "archive");
    ASSERT_EQ(segments(records).size(), 1u);
    std::vector<int32_t> a;
    for (const DecodedRecord& r : records) a.insert(a.end(), r.samples.begin(), r.samples.end());
    EXPECT_GE(findRun(first->sent(), a), 0);
    EXPECT_EQ(readText(dir.path / "second" / "recsim.log"), "");
}

TEST(StationRun, TheTriggerSeesTheStationsBlocks) {
    TempDir dir;
    // A quiet sine with a strong burst 8 s after the first word.
    Recorder recorder(dir.path, {"--signal", "sine:1:100:20", "--event", "8:2:8000:5", "--truth",
                                 (dir.path / "truth.txt").string()});
    std::ofstream(dir.path / "end.keys") << "wait 40\n";
    Child orvex(dir.path, "orvex",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string(), "--trigger",
                                     "0.5,4,4,1.5,0.5"}));
    ASSERT_TRUE(orvex.wait(70s));
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");
    long long firstWord = 0;
    ASSERT_EQ(std::sscanf(readText(dir.path / "truth.txt").c_str(), "%lld", &firstWord), 1);
    const std::string csv = readText(dir.path / "archive" / "events.csv");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(csv.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u) << csv << readText(dir.path / "orvex.err");
    EXPECT_NE(lines[1].find("XX_ORVX__EHZ"), std::string::npos) << lines[1];
    // The event starts on the station's timeline at the burst's start (its onset, 8 s after
    // word 0 was sampled, within the trigger's short window).
    std::tm start{};
    double seconds = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "%d-%d-%dT%d:%d:%lf", &start.tm_year, &start.tm_mon,
                          &start.tm_mday, &start.tm_hour, &start.tm_min, &seconds),
              6);
    start.tm_year -= 1900;
    start.tm_mon -= 1;
    const int64_t eventMicros =
        static_cast<int64_t>(timegm(&start)) * 1'000'000 + std::llround(seconds * 1e6);
    EXPECT_LE(std::llabs(eventMicros - (firstWord + 8'000'000)), 500'000) << lines[1];
    // The event log has it too, with the same start.
    const std::string log = readText(dir.path / "events.log");
    EXPECT_NE(
        log.find("trigger: event XX_ORVX__EHZ from " + lines[1].substr(0, lines[1].find(','))),
        std::string::npos)
        << log;
}

TEST(StationRun, DeviceErrorsAreRetriedWithABackOffThatDoubles) {
    TempDir dir;
    std::ofstream(dir.path / "end.keys") << "wait 9\n";
    // No recorder: COM1's device is missing.
    Child orvex(dir.path, "orvex",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string()}));
    ASSERT_TRUE(orvex.wait(30s));
    EXPECT_EQ(orvex.status, 0);
    const std::string errors = readText(dir.path / "orvex.err");
    std::regex retry("retrying in ([0-9]+) s");
    std::vector<int> delays;
    for (auto it = std::sregex_iterator(errors.begin(), errors.end(), retry);
         it != std::sregex_iterator(); ++it)
        delays.push_back(std::stoi((*it)[1]));
    ASSERT_GE(delays.size(), 3u) << errors;
    EXPECT_EQ(delays[0], 1);
    EXPECT_EQ(delays[1], 2);
    EXPECT_EQ(delays[2], 4);
    EXPECT_NE(readText(dir.path / "events.log").find("retrying in 2 s"), std::string::npos);
}

TEST(StationRun, BadCodesAreRefusedAtStart) {
    TempDir dir;
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--stream", "TOOLONG.X"},
          std::vector<std::string>{"--channels", "Z,N"},
          std::vector<std::string>{"--seedlink-buffer", "-1"},
          std::vector<std::string>{"--seedlink-per-address", "-3"},
          std::vector<std::string>{"--seedlink-clients", "0"},
          std::vector<std::string>{"--http-clients", "many"},
          std::vector<std::string>{"--http-per-address", "-1"},
          std::vector<std::string>{"--seedlink", "localhost:18000"},
          std::vector<std::string>{"--seedlink", "0"},
          std::vector<std::string>{"--time-correction", "11"},
          std::vector<std::string>{"--time-correction", "0.1s"}}) {
        Child orvex(dir.path, "orvex", orvexArgs(dir.path, bad));
        ASSERT_TRUE(orvex.wait(10s));
        EXPECT_EQ(orvex.status, 2) << bad[0];
        EXPECT_NE(readText(dir.path / "orvex.err").find(bad[0]), std::string::npos)
            << readText(dir.path / "orvex.err");
        EXPECT_FALSE(fs::exists(dir.path / "archive")) << "started anyway";
    }
}

// A limit of open files too small for the SeedLink clients asked for lowers their number with
// a warning, and the server then holds that many; a soft limit below the hard one is raised
// first, so that it does not need lowering.
TEST(StationRun, TheLimitOfOpenFilesLowersTheClientLimitWithAWarning) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 100) GTEST_SKIP() << "hard limit";
    const bool roomAbove = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 2000;
    for (const char* shell : {"ulimit -n 100", "ulimit -S -n 100"}) {
        SCOPED_TRACE(shell);
        const bool hardToo = std::string(shell) == "ulimit -n 100";
        if (!hardToo && !roomAbove) continue;  // the hard limit itself is too small
        TempDir dir;
        const uint16_t port = freePort();
        std::ofstream(dir.path / "end.keys") << "wait 6\n";
        std::vector<std::string> args =
            orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string(), "--seedlink",
                                 std::to_string(port), "--seedlink-clients", "1000"});
        args.insert(args.begin(), {"/bin/sh", "-c", std::string(shell) + " && exec \"$0\" \"$@\""});
        Child orvex(dir.path, "orvex", args);
        // Clients until one is refused (or 200 are in).
        std::vector<std::unique_ptr<test::TestClient>> clients;
        std::optional<std::string> refusal;
        for (int i = 0; i < 200 && !refusal; ++i) {
            auto c = std::make_unique<test::TestClient>(port);
            for (int k = 0; k < 300 && !c->connected(); ++k) {
                std::this_thread::sleep_for(10ms);
                c = std::make_unique<test::TestClient>(port);
            }
            ASSERT_TRUE(c->connected()) << readText(dir.path / "orvex.err");
            c->command("HELLO");
            auto first = c->line();
            ASSERT_TRUE(first) << "client " << i;
            if (first->rfind("SeedLink", 0) == 0) {
                EXPECT_TRUE(c->line());
                clients.push_back(std::move(c));
            } else {
                refusal = *first;
            }
        }
        const size_t accepted = clients.size();
        clients.clear();
        ASSERT_TRUE(orvex.wait(30s));
        const std::string err = readText(dir.path / "orvex.err");
        std::smatch lowered;
        const bool warned = std::regex_search(
            err, lowered, std::regex("SeedLink clients lowered from 1000 to ([0-9]+)"));
        if (hardToo) {
            ASSERT_TRUE(warned) << err;
            const size_t held = std::stoul(lowered[1]);
            EXPECT_GE(held, 1u);
            EXPECT_LT(held, 100u);
            EXPECT_EQ(accepted, held);
            EXPECT_EQ(refusal, "ERROR LIMIT too many connections");
            EXPECT_NE(err.find("limit of open files (100"), std::string::npos) << err;
        } else {
            EXPECT_FALSE(warned) << err;
            EXPECT_FALSE(refusal) << *refusal;
            EXPECT_EQ(accepted, 200u);
        }
    }
}

// A SeedLink client of the running program on a thread of its own: connects (retrying while
// the program starts), sends its commands, checks their replies, then decodes every packet
// until the server closes the connection at the program's end.
struct SeedLinkReader {
    struct Packet {
        uint64_t seq = 0;
        DecodedRecord record;
        int64_t lateMicros = 0;  // from the record's last sample to its arrival here
        int64_t arrivedMicros = 0;
    };
    std::vector<Packet> packets;
    std::unique_ptr<test::TestClient> client;
    std::thread thread;

    SeedLinkReader(uint16_t port, bool four, const std::vector<std::string>& commands) {
        for (int i = 0; i < 500 && !(client && client->connected()); ++i) {
            std::this_thread::sleep_for(10ms);
            client = std::make_unique<test::TestClient>(port);
        }
        if (!client->connected()) {
            ADD_FAILURE() << "no SeedLink server on " << port;
            return;
        }
        for (const std::string& c : commands) client->command(c);
        for (const std::string& c : commands) {
            if (c == "END") continue;
            EXPECT_EQ(client->line(), "OK") << c;
        }
        client->timeoutMs = 70000;
        thread = std::thread([this, four] {
            for (;;) {
                Packet p;
                std::string bytes;
                if (four) {
                    auto f = test::readFrame4(*client);
                    if (!f) return;
                    p.seq = f->seq;
                    bytes = f->payload;
                } else {
                    auto f = test::readFrame3(*client);
                    if (!f) return;
                    p.seq = f->seq;
                    bytes = f->record;
                }
                auto records =
                    test::decodeRecords(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                if (records.size() != 1) return;
                p.record = records[0];
                p.arrivedMicros = wallMicros();
                p.lateMicros =
                    p.arrivedMicros - sampleMicros(p.record.startMicros, p.record.sampleRate,
                                                   p.record.samples.size() - 1);
                packets.push_back(std::move(p));
            }
        });
    }
    ~SeedLinkReader() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    std::vector<int32_t> samples() const {
        std::vector<int32_t> all;
        for (const Packet& p : packets)
            all.insert(all.end(), p.record.samples.begin(), p.record.samples.end());
        return all;
    }
    // Of the records sampled after the first record arrived: those before had waited for the
    // recorder's clock to be fitted. -1 when there are none.
    int64_t worstLateMicros() const {
        int64_t worst = -1;
        for (const Packet& p : packets)
            if (p.record.startMicros >= packets.front().arrivedMicros)
                worst = std::max(worst, p.lateMicros);
        return worst;
    }
};

std::vector<int32_t> samplesOf(const std::vector<DecodedRecord>& records, size_t from = 0) {
    std::vector<int32_t> all;
    for (size_t i = from; i < records.size(); ++i)
        all.insert(all.end(), records[i].samples.begin(), records[i].samples.end());
    return all;
}

// Clients of both protocols connected while the station runs receive, up to the end of the
// run, the very records of the archive: one contiguous run of what recsim sent, each record
// once the recorder's clock is fitted within the update time (1 s) and a second of its last
// sample.
TEST(StationRun, SeedLinkClientsReceiveTheArchivedRunAsItArrives) {
    TempDir dir;
    Recorder recorder(dir.path);
    const uint16_t port = freePort();
    std::ofstream(dir.path / "end.keys") << "wait 40\n";
    Child orvex(dir.path, "orvex",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string(), "--seedlink",
                                     std::to_string(port)}));
    SeedLinkReader v3(port, false, {"STATION ORVX XX", "DATA 000000", "END"});
    SeedLinkReader v4(port, true, {"SLPROTO 4.0", "STATION XX_ORVX", "DATA ALL", "END"});
    ASSERT_TRUE(orvex.wait(70s));
    v3.join();
    v4.join();
    EXPECT_EQ(orvex.status, 0) << readText(dir.path / "orvex.err");

    const std::vector<int32_t> archived = samplesOf(archiveRecords(dir.path / "archive"));
    EXPECT_GE(archived.size(), 200u * 8);
    EXPECT_EQ(v3.samples(), archived);
    EXPECT_EQ(v4.samples(), archived);
    EXPECT_GE(findRun(recorder.sent(), v4.samples()), 0) << "not one run of the sent words";
    // Once the clock is fitted (the first words wait for it), each record comes within the
    // update time and a second of its last sample.
    ASSERT_FALSE(v4.packets.empty());
    ASSERT_FALSE(v3.packets.empty());
    EXPECT_GE(v4.packets.back().record.startMicros - v4.packets.front().record.startMicros,
              10'000'000);
    RecordProperty("worst_latency_ms_3_1", static_cast<int>(v3.worstLateMicros() / 1000));
    RecordProperty("worst_latency_ms_4_0", static_cast<int>(v4.worstLateMicros() / 1000));
    EXPECT_GE(v3.worstLateMicros(), 0) << "no record came as it was sampled";
    EXPECT_GE(v4.worstLateMicros(), 0) << "no record came as it was sampled";
    EXPECT_LE(v3.worstLateMicros(), 2'000'000) << v3.packets.size() << " records";
    EXPECT_LE(v4.worstLateMicros(), 2'000'000) << v4.packets.size() << " records";
}

// The disk fails (neither the sequence file nor the archive can be written: a folder where the
// file's replacement goes, a file where the archive's year folder was), the program is killed,
// the disk is mended and the program started again: a SeedLink client that followed both runs
// never gets one number for two different records. (The numbers given while the disk failed lie
// within the reserve written before it did.)
TEST(StationRun, AKillNineWhileTheDiskFailsGivesNoNumberTwice) {
    TempDir dir;
    Recorder recorder(dir.path);
    const uint16_t port = freePort();
    const fs::path archive = dir.path / "archive";
    const std::string state = sequenceFilePath(archive.string());
    std::vector<SeedLinkReader::Packet> given;
    fs::path year;
    {
        Child orvex(dir.path, "orvex", orvexArgs(dir.path, {"--seedlink", std::to_string(port)}));
        SeedLinkReader reader(port, true, {"SLPROTO 4.0", "STATION XX_ORVX", "DATA ALL", "END"});
        // The first records come once the recorder's clock is fitted.
        std::vector<fs::path> files;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             files.empty() && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(500ms))
            files = dayFiles(archive);
        ASSERT_FALSE(files.empty()) << readText(dir.path / "orvex.err");
        std::this_thread::sleep_for(2s);
        year = files[0].parent_path().parent_path().parent_path().parent_path();
        fs::create_directory(state + ".new");
        fs::rename(year, year.string() + ".kept");
        std::ofstream(year) << "in the way";
        std::this_thread::sleep_for(4s);
        orvex.signal(SIGKILL);
        ASSERT_TRUE(orvex.wait(5s));
        reader.join();
        given = reader.packets;
    }
    const std::string err = readText(dir.path / "orvex.err");
    EXPECT_NE(err.find("archive: cannot"), std::string::npos) << err;
    ASSERT_GE(given.size(), 6u);
    const size_t archivedFirst = archiveRecords(year.string() + ".kept").size();
    ASSERT_GT(given.size(), archivedFirst) << "records given while the archive failed";

    fs::remove(state + ".new");
    fs::remove(year);
    fs::rename(year.string() + ".kept", year);
    std::ofstream(dir.path / "end.keys") << "wait 40\n";
    Child again(dir.path, "again",
                orvexArgs(dir.path, {"--keys", (dir.path / "end.keys").string(), "--seedlink",
                                     std::to_string(port)}));
    SeedLinkReader after(port, true, {"SLPROTO 4.0", "STATION XX_ORVX", "DATA ALL", "END"});
    ASSERT_TRUE(again.wait(70s));
    after.join();
    EXPECT_EQ(again.status, 0) << readText(dir.path / "again.err");
    std::map<uint64_t, const SeedLinkReader::Packet*> first;
    for (const auto& p : given) first[p.seq] = &p;
    size_t fresh = 0;
    for (const auto& p : after.packets) {
        auto it = first.find(p.seq);
        if (it == first.end()) {
            ++fresh;
            continue;
        }
        // A number seen before may only come again with its own record (reloaded).
        EXPECT_EQ(p.record.startMicros, it->second->record.startMicros) << "number " << p.seq;
        EXPECT_EQ(p.record.samples, it->second->record.samples) << "number " << p.seq;
    }
    EXPECT_GT(fresh, 0u);
}

// A client that resumes after a restart of the program, with the sequence number after the
// last record it had, gets every record archived since, in both protocols.
TEST(StationRun, SeedLinkClientsResumeAcrossARestartWithoutLoss) {
    TempDir dir;
    Recorder recorder(dir.path);
    const uint16_t port = freePort();
    std::ofstream(dir.path / "end.keys") << "wait 40\n";
    const std::vector<std::string> args = orvexArgs(
        dir.path, {"--keys", (dir.path / "end.keys").string(), "--seedlink", std::to_string(port)});
    uint64_t last = 0;
    size_t firstRun = 0;
    {
        Child orvex(dir.path, "orvex", args);
        SeedLinkReader before(port, true, {"SLPROTO 4.0", "STATION XX_ORVX", "DATA ALL", "END"});
        ASSERT_TRUE(orvex.wait(70s));
        before.join();
        ASSERT_FALSE(before.packets.empty()) << readText(dir.path / "orvex.err");
        last = before.packets.back().seq;
        firstRun = archiveRecords(dir.path / "archive").size();
        EXPECT_EQ(before.packets.size(), firstRun);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06llX", static_cast<unsigned long long>(last + 1));
    Child again(dir.path, "again", args);
    SeedLinkReader v4(
        port, true, {"SLPROTO 4.0", "STATION XX_ORVX", "DATA " + std::to_string(last + 1), "END"});
    SeedLinkReader v3(port, false, {"STATION ORVX XX", std::string("DATA ") + hex, "END"});
    ASSERT_TRUE(again.wait(70s));
    v4.join();
    v3.join();
    EXPECT_EQ(again.status, 0) << readText(dir.path / "again.err");
    const auto archive = archiveRecords(dir.path / "archive");
    ASSERT_GT(archive.size(), firstRun);
    ASSERT_FALSE(v4.packets.empty());
    EXPECT_EQ(v4.packets.front().seq, last + 1);
    for (size_t i = 1; i < v4.packets.size(); ++i)
        EXPECT_EQ(v4.packets[i].seq, v4.packets[i - 1].seq + 1);
    EXPECT_EQ(v4.samples(), samplesOf(archive, firstRun));
    EXPECT_EQ(v3.samples(), samplesOf(archive, firstRun));
}

}  // namespace
}  // namespace orvex::station
