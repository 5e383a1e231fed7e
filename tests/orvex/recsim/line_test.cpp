// The line's faults as a user meets them: the real orvex, headless, against recsim on a
// pseudo-terminal. A byte lost on the line costs the words of its burst, on the screen (the
// recording of F5) and in the station's archive alike, and everything after it is what recsim
// sent; a recorder that never pauses is named so; a rate the line cannot carry is warned of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libmseed.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvex_run.h"
#include "settings_file.h"
#include "temp_dir.h"

namespace orvex::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> words(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * k]) |
                                      static_cast<uint8_t>(bytes[2 * k + 1]) << 8);
    return out;
}

bool logHas(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

// A program started in `dir` with its standard output and error in files there.
struct Child {
    pid_t pid = -1;
    std::optional<int> status;
    Child(const fs::path& dir, const std::string& name, std::vector<std::string> args) {
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            const int out = ::open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!status) {
            ::kill(pid, SIGTERM);
            wait(10s);
        }
        if (!status) {
            ::kill(pid, SIGKILL);
            wait(10s);
        }
    }
    bool wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// recsim on dir/com1, its link there before the call returns.
std::unique_ptr<Child> startRecsim(const fs::path& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args{RECSIM_BINARY, "--link", (dir / "com1").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = std::make_unique<Child>(dir, "recsim", args);
    for (int i = 0; i < 500 && !fs::is_symlink(dir / "com1"); ++i)
        std::this_thread::sleep_for(10ms);
    return child;
}

// orvex in station mode, headless, on dir/com1 with the key script; it ends with the script.
std::unique_ptr<Child> startStation(const fs::path& dir, const std::string& keys,
                                    const std::vector<std::string>& extra = {}) {
    std::ofstream(dir / "run.keys") << keys;
    std::ofstream(dir / "com2.dev").flush();
    std::vector<std::string> args{ORVEX_BINARY, "--station",   "--headless", "--keys",
                                  "run.keys",   "--com1",      "com1",       "--com2",
                                  "com2.dev",   "--event-log", "events.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(dir, "orvex", args);
}

// Every sample of the archive's day files, the records in the order of their start times.
std::vector<int32_t> archivedSamples(const fs::path& archive) {
    struct Record {
        hptime_t start;
        std::vector<int32_t> samples;
    };
    std::vector<Record> records;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(archive, ec)) {
        if (!entry.is_regular_file() || entry.path().parent_path().extension() != ".D") continue;
        std::string bytes = readFile(entry.path());
        for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
            MSRecord* msr = nullptr;
            if (msr_unpack(bytes.data() + at, 512, &msr, 1, 0) != MS_NOERROR) {
                ADD_FAILURE() << entry.path() << ": a record libmseed cannot read at " << at;
                msr_free(&msr);
                continue;
            }
            const auto* samples = static_cast<const int32_t*>(msr->datasamples);
            records.push_back({msr->starttime, {samples, samples + msr->numsamples}});
            msr_free(&msr);
        }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.start < b.start; });
    std::vector<int32_t> all;
    for (const Record& r : records) all.insert(all.end(), r.samples.begin(), r.samples.end());
    return all;
}

// `got` is what recsim sent (`sent`, its ramp giving each word's place) from some word on,
// without the words [lostFrom, lostTo) and nothing else missing; it reaches past them.
template <typename Word>
void expectSentWithout(const std::vector<Word>& got, const std::vector<int16_t>& sent,
                       size_t lostFrom, size_t lostTo) {
    ASSERT_FALSE(got.empty());
    const size_t first = static_cast<size_t>((got[0] + 20000 + 65536) % 65536);
    ASSERT_LT(first, lostFrom) << "nothing before the lost byte";
    for (size_t k = 0; k < got.size(); ++k) {
        size_t place = first + k;
        if (place >= lostFrom) place += lostTo - lostFrom;
        ASSERT_LT(place, sent.size()) << "word " << k << " was never sent";
        ASSERT_EQ(got[k], sent[place]) << "word " << k;
    }
    EXPECT_GT(first + got.size(), lostFrom + 200) << "too little after the lost byte";
}

// Byte 4001 of the stream is the low byte of word 2000, the first of the eleventh burst
// (200 words a burst). That burst, words 2000 to 2199, is lost and nothing else: the words
// before are whole, and so are the words after, on the screen and in the archive.
TEST(LineFaults, ALostByteCostsItsBurstOnTheScreenAndInTheArchive) {
    TempDir dir("orvex-line");
    auto recsim = startRecsim(dir.path, {"--rate", "200", "--signal", "ramp:-20000:1",
                                         "--drop-byte-at", "4001", "--sent", "sent.raw"});
    ASSERT_TRUE(fs::is_symlink(dir.path / "com1"));
    // F5 records every word the trace shows from the fourth second on.
    auto orvex = startStation(dir.path, "wait 4\nkey F5\nwait 11\nkey F5\nwait 1.5\n",
                              {"--archive", "archive"});
    ASSERT_TRUE(orvex->wait(60s));
    EXPECT_EQ(orvex->status, 0) << readFile(dir.path / "orvex.err");

    const std::vector<int16_t> sent = words(readFile(dir.path / "sent.raw"));
    const std::vector<int16_t> shown = words(readFile(dir.path / "DATA.TMP"));
    {
        SCOPED_TRACE("the recording of the screen's words");
        expectSentWithout(shown, sent, 2000, 2200);
    }
    {
        SCOPED_TRACE("the archive");
        expectSentWithout(archivedSamples(dir.path / "archive"), sent, 2000, 2200);
    }
    const std::string log = readFile(dir.path / "events.log");
    EXPECT_TRUE(logHas(log, "live trace lost words")) << log;
    EXPECT_TRUE(logHas(readFile(dir.path / "orvex.err"), "a burst of odd length"));
}

// A stream without a pause shows nowhere where its words begin: station mode says so, and
// does not take the recorder for one that does not answer.
TEST(LineFaults, ARecorderThatNeverPausesIsNamedSo) {
    TempDir dir("orvex-line");
    auto recsim = startRecsim(dir.path, {"--no-pause"});
    auto orvex = startStation(dir.path, "wait 8\n");
    ASSERT_TRUE(orvex->wait(60s));
    const std::string log = readFile(dir.path / "events.log");
    EXPECT_TRUE(logHas(log,
                       "station live trace ended: the recorder sends channel 1 without "
                       "pausing: no pause of 0.1 s within 5 s shows where its words begin"))
        << log;
    EXPECT_FALSE(logHas(log, "does not answer")) << log;
}

// The 9600 bit/s line carries 480 words a second: station mode warns at start of a sample rate
// above that, once, and says nothing of one it carries.
TEST(LineFaults, StationModeWarnsOfARateTheLineCannotCarry) {
    const std::string warning =
        "warning: the sample rate of 1000 samples a second is more than the line carries";
    for (int rate : {1000, 480}) {
        SCOPED_TRACE(rate);
        Settings s;
        s.sampleRate = static_cast<int16_t>(rate);
        OrvexRun run = runOrvex({"wait 0.5"}, {"--station"}, settingsFile(s));
        std::string logged;
        for (const std::string& line : run.events())
            if (line.rfind("station warning ", 0) == 0) logged += line + "\n";
        if (rate == 480) {
            EXPECT_EQ(logged, "");
            EXPECT_FALSE(logHas(run.errors, "warning")) << run.errors;
            continue;
        }
        EXPECT_EQ(logged,
                  "station warning the sample rate of 1000 samples a second is more than the "
                  "line carries: 9600 bit/s take at most 480 words a second, so a recorder at "
                  "that rate cannot send every word\n");
        EXPECT_TRUE(logHas(run.errors, "orvex: station: " + warning)) << run.errors;
    }
}

}  // namespace
}  // namespace orvex::testing_support
