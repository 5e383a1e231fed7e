// recsim driven from outside, as the display program meets it: the test opens the link like a
// serial device, sends commands and watches what arrives and when, then compares with the
// simulator's --sent and --log files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<int16_t> words(const std::string& bytes) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto lo = static_cast<uint8_t>(bytes[i]);
        auto hi = static_cast<uint8_t>(bytes[i + 1]);
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8)));
    }
    return out;
}

// A scratch directory for one test, removed at the end.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "recsim-test-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// One recsim process on a link in the scratch directory.
struct Recsim {
    pid_t pid = -1;
    fs::path link;
    std::string banner;  // the first line it printed
    fs::path errors;     // its standard error goes here when set

    // Starts recsim and waits for its first line; false when it ended instead.
    bool start(const fs::path& linkPath, std::vector<std::string> args) {
        link = linkPath;
        args.insert(args.begin(), {RECSIM_BINARY, "--link", link.string()});
        int out[2];
        if (::pipe(out) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            if (!errors.empty()) {
                int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) ::dup2(err, 2);
            }
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') banner.push_back(c);
        ::close(out[0]);
        return c == '\n';
    }

    // Exit status after the signal (or after it ended by itself when `signal` is 0).
    int stop(int signal = SIGTERM) {
        if (pid <= 0) return -1;
        if (signal != 0) ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // True when it ends by itself within `seconds`; the status goes to `status`.
    bool endsWithin(double seconds, int& status) {
        double deadline = now() + seconds;
        while (now() < deadline) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return true;
            }
            pause(0.02);
        }
        return false;
    }

    ~Recsim() { stop(SIGKILL); }
};

struct Arrival {
    double time;  // seconds since the line was opened
    std::string bytes;
};

// The test's end of the line: the link opened as a raw serial device.
struct Line {
    int fd = -1;
    double opened = 0;
    std::vector<Arrival> arrivals;
    bool ended = false;  // read gave end of file or an error: the line went away

    bool open(const fs::path& link) {
        fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        opened = now();
        return true;
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Collects what arrives during `seconds`.
    void collect(double seconds) {
        double deadline = now() + seconds;
        while (!ended) {
            double left = deadline - now();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
            if (ready <= 0) continue;
            char buffer[65536];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                arrivals.push_back({now() - opened, std::string(buffer, static_cast<size_t>(n))});
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended = true;
            }
        }
    }
    std::string received() const {
        std::string all;
        for (const Arrival& a : arrivals) all += a.bytes;
        return all;
    }
    // Bursts: runs of arrivals without a gap of `gap` seconds or more between them.
    struct Burst {
        double first, last;
        size_t bytes;
    };
    std::vector<Burst> bursts(double gap = 0.1) const {
        std::vector<Burst> out;
        for (const Arrival& a : arrivals) {
            if (out.empty() || a.time - out.back().last >= gap) {
                out.push_back({a.time, a.time, 0});
            }
            out.back().last = a.time;
            out.back().bytes += a.bytes.size();
        }
        return out;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Line() { close(); }
};

// The recorder model: word k is sampled at k / rate seconds of the recorder's clock after the
// digit, the clock runs (1 + ppm / 10^6) times as fast as true time, and burst b leaves at the
// end of its seconds, (b + 1) B, at 960 bytes a second. --truth gives when word 0 was sampled.
TEST(Recsim, BurstsLeaveAtTheEndsOfTheirSecondsOnTheRecordersClock) {
    using namespace std::chrono;
    const double utcLessMono =
        duration<double>(system_clock::now().time_since_epoch()).count() - now();
    for (const char* ppm : {"0", "10000", "-10000"}) {
        SCOPED_TRACE(std::string("--clock-ppm ") + ppm);
        Scratch s;
        Recsim rec;
        ASSERT_TRUE(
            rec.start(s.dir / "com1",
                      {"--signal", "1=ramp:-3", "--burst", "0.25", "--clock-ppm", ppm, "--sent",
                       (s.dir / "sent").string(), "--truth", (s.dir / "truth").string()}));
        EXPECT_EQ(rec.banner.rfind((s.dir / "com1").string() + " -> /dev/pts/", 0), 0u)
            << rec.banner;
        Line line;
        ASSERT_TRUE(line.open(rec.link));
        const double sentAt = now();
        line.send("1");
        line.collect(3.2);
        line.send("X");
        line.collect(0.2);
        ASSERT_EQ(rec.stop(), 0);

        // One stream, one line: the UTC microseconds of word 0 and the clock.
        std::istringstream truth(readFile(s.dir / "truth"));
        long long word0 = 0;
        double clock = 0;
        ASSERT_TRUE(truth >> word0 >> clock) << readFile(s.dir / "truth");
        EXPECT_EQ(clock, std::stod(ppm));
        std::string more;
        EXPECT_FALSE(truth >> more) << "a second stream start";
        const double word0Mono = static_cast<double>(word0) * 1e-6 - utcLessMono;
        EXPECT_GE(word0Mono, sentAt - 0.002);
        EXPECT_LT(word0Mono, sentAt + 0.5);

        // What arrived is what --sent says was sent, the ramp whole.
        std::string got = line.received();
        std::string sent = readFile(s.dir / "sent");
        ASSERT_GE(sent.size(), got.size());
        EXPECT_EQ(sent.substr(0, got.size()), got);
        std::vector<int16_t> w = words(got);
        for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], static_cast<int16_t>(i - 3)) << i;

        // 0.25 s of samples a burst: 100 bytes over 0.103 s at 960 bytes a second. Each burst
        // starts at its time in the model, never before it; a busy machine may make some late.
        const double second = 1.0 / (1.0 + std::stod(ppm) * 1e-6);
        std::vector<Line::Burst> bursts = line.bursts(0.05);
        ASSERT_GE(bursts.size(), 11u);
        std::vector<double> late;
        for (size_t b = 0; b + 1 < bursts.size(); ++b) {
            EXPECT_EQ(bursts[b].bytes, 100u) << "burst " << b;
            EXPECT_GE(bursts[b].last - bursts[b].first, 0.09) << "burst " << b << " too fast";
            const double due = word0Mono + static_cast<double>(b + 1) * 0.25 * second;
            const double error = line.opened + bursts[b].first - due;
            EXPECT_GE(error, -0.001) << "burst " << b << " early";
            late.push_back(error);
        }
        std::sort(late.begin(), late.end());
        EXPECT_LT(late[late.size() / 2], 0.003) << "median lateness";
    }
}

// The README's example fills the line: 480 words a second in bursts of four seconds leave
// back to back, 960 bytes a second without a pause, from four seconds after the digit on.
TEST(Recsim, TheLinesFullRateIsCarriedWithoutAPause) {
    Scratch s;
    Recsim rec;
    ASSERT_TRUE(rec.start(s.dir / "com1", {"--rate", "480", "--burst", "4"}));
    Line line;
    ASSERT_TRUE(line.open(rec.link));
    line.send("1");
    line.collect(7.5);
    ASSERT_EQ(rec.stop(), 0);
    ASSERT_FALSE(line.arrivals.empty());
    EXPECT_GE(line.arrivals.front().time, 3.95);
    EXPECT_EQ(line.bursts(0.05).size(), 1u) << "a pause in a full line";
    // Bytes after the first half second of the line, for three seconds.
    const double from = line.arrivals.front().time + 0.5;
    size_t bytes = 0;
    for (const Arrival& a : line.arrivals)
        if (a.time >= from && a.time < from + 3) bytes += a.bytes.size();
    EXPECT_NEAR(static_cast<double>(bytes), 2880, 30);
}

TEST(Recsim, ChannelDigitsSwitchSignalsAtWordBoundariesAndXStops) {
    Scratch s;
    Recsim rec;
    ASSERT_TRUE(rec.start(s.dir / "com1", {"--signal", "1=const:100", "--signal", "2=const:-200",
                                           "--signal", "3=const:7", "--burst", "0.25"}));
    Line line;
    ASSERT_TRUE(line.open(rec.link));
    line.send("1");
    line.collect(0.4);
    line.send("2");
    line.collect(0.4);
    line.send("3");
    line.collect(0.4);
    line.send("X");
    line.collect(0.1);
    size_t beforeQuiet = line.received().size();
    line.collect(0.8);
    EXPECT_EQ(line.received().size(), beforeQuiet) << "the stream went on after X";

    // The channels follow one another in order, each word whole.
    std::vector<int16_t> w = words(line.received());
    std::vector<int16_t> order;
    for (int16_t v : w) {
        ASSERT_TRUE(v == 100 || v == -200 || v == 7) << v;
        if (order.empty() || order.back() != v) order.push_back(v);
    }
    EXPECT_EQ(order, (std::vector<int16_t>{100, -200, 7}));

    // Without --signal each channel has its own signal.
    Recsim plain;
    ASSERT_TRUE(plain.start(s.dir / "com2", {"--burst", "0.2"}));
    std::vector<std::vector<int16_t>> perChannel;
    for (const char* digit : {"1", "2", "3"}) {
        Line l;
        ASSERT_TRUE(l.open(plain.link));
        l.send(digit);
        l.collect(0.45);
        perChannel.push_back(words(l.received()));
        l.send("X");
        l.close();
        pause(0.25);  // nothing left in flight for the next opener
    }
    for (const auto& c : perChannel) ASSERT_GE(c.size(), 20u);
    EXPECT_NE(perChannel[0], perChannel[1]);
    EXPECT_NE(perChannel[1], perChannel[2]);
}

TEST(Recsim, LogsEveryByteReceivedWithItsTime) {
    Scratch s;
    Recsim rec;
    ASSERT_TRUE(rec.start(s.dir / "com1", {"--log", (s.dir / "log").string()}));
    {
        Line line;
        ASSERT_TRUE(line.open(rec.link));
        line.send("\rRT\r");
        line.close();
    }
    pause(0.2);
    Line line;
    ASSERT_TRUE(line.open(rec.link));
    line.send("P");
    pause(0.2);
    line.send("X");
    pause(0.1);
    ASSERT_EQ(rec.stop(), 0);

    std::istringstream log(readFile(s.dir / "log"));
    std::regex format(R"(([0-9]+\.[0-9]{6}) ([0-9A-F]{2}) (.))");
    std::vector<double> times;
    std::string hex;
    for (std::string row; std::getline(log, row);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(row, m, format)) << row;
        times.push_back(std::stod(m[1]));
        hex += m[2].str() + " ";
    }
    EXPECT_EQ(hex, "0D 52 54 0D 50 58 ");
    ASSERT_EQ(times.size(), 6u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
    EXPECT_GE(times[4] - times[3], 0.15);  // P came after the pause
    EXPECT_GE(times[5] - times[4], 0.15);
}

TEST(Recsim, RemovesItsLinkHoweverItEnds) {
    struct Case {
        const char* name;
        int signal;  // 0: ends by itself
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM, {}}, Case{"SIGINT", SIGINT, {}},
                          Case{"--duration", 0, {"--duration", "0.5"}}}) {
        SCOPED_TRACE(c.name);
        Scratch s;
        // A link left by a killed earlier run is replaced.
        fs::create_symlink("/nonexistent/pts", s.dir / "com1");
        Recsim rec;
        ASSERT_TRUE(rec.start(s.dir / "com1", c.args));
        EXPECT_TRUE(fs::is_character_file(s.dir / "com1"));
        Line line;
        ASSERT_TRUE(line.open(rec.link));
        line.close();  // the link survives the device being closed
        pause(0.1);
        EXPECT_TRUE(fs::is_symlink(s.dir / "com1"));
        int status = -1;
        if (c.signal != 0) {
            status = rec.stop(c.signal);
        } else {
            ASSERT_TRUE(rec.endsWithin(10, status));
        }
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.dir / "com1")));
        EXPECT_TRUE(fs::is_empty(s.dir)) << "stray files";
    }

    // Anything but a link at the path is left alone.
    Scratch s;
    std::ofstream(s.dir / "com1") << "keep";
    Recsim rec;
    EXPECT_FALSE(rec.start(s.dir / "com1", {}));
    EXPECT_EQ(rec.stop(0), 1);
    EXPECT_EQ(readFile(s.dir / "com1"), "keep");
}

TEST(Recsim, BytesDueWhileNobodyListensAreLostNotQueued) {
    Scratch s;
    Recsim rec;
    ASSERT_TRUE(rec.start(
        s.dir / "com1", {"--no-pause", "--signal", "1=ramp", "--sent", (s.dir / "sent").string()}));
    Line first;
    ASSERT_TRUE(first.open(rec.link));
    first.send("1");
    first.collect(0.3);
    first.close();
    pause(1.0);  // about 400 bytes fall due here
    Line second;
    ASSERT_TRUE(second.open(rec.link));
    second.collect(0.05);
    EXPECT_LT(second.received().size(), 60u) << "a backlog waited for the opener";
    second.collect(0.5);
    ASSERT_EQ(rec.stop(), 0);

    // The stream went on meanwhile: the second session starts far into the ramp.
    std::string got = second.received();
    ASSERT_GT(got.size(), 100u);
    size_t firstBytes = first.received().size();
    // The opener may meet a word's second byte: the ramp tells which.
    std::vector<int16_t> late = words(got);
    std::vector<int16_t> shifted = words(got.substr(1));
    auto steps = [](const std::vector<int16_t>& v) {
        for (size_t i = 1; i < v.size(); ++i) {
            if (v[i] != static_cast<int16_t>(v[i - 1] + 1)) return false;
        }
        return true;
    };
    if (!steps(late)) late = shifted;
    ASSERT_TRUE(steps(late));
    std::vector<int16_t> early = words(first.received());
    ASSERT_FALSE(late.empty());
    ASSERT_FALSE(early.empty());
    EXPECT_GT(late.front() - early.back(), 150);
    // --sent holds what went on the line: not the 400 or so bytes due while it was closed, only
    // the few written as the first opener left.
    EXPECT_LE(readFile(s.dir / "sent").size(), firstBytes + got.size() + 100);
}

// The opener leaves just as a burst begins, while bytes are on their way to the terminal:
// none of them waits for the next opener, who meets the line silent until the next burst.
TEST(Recsim, NoStaleBytesWaitAfterTheOpenerLeavesAtABurstStart) {
    Scratch s;
    Recsim rec;
    ASSERT_TRUE(rec.start(s.dir / "com1", {"--burst", "1"}));
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Line first;
        ASSERT_TRUE(first.open(rec.link));
        first.send("1");
        // Wait for the first bytes of a burst, then leave at once.
        while (first.arrivals.empty() && !first.ended) first.collect(0.001);
        ASSERT_FALSE(first.arrivals.empty());
        const double left = now();
        first.close();
        // The burst's 400 bytes would have taken 0.42 s; the next one is due a second after
        // it began. Come back in the pause between them.
        pause(left + 0.6 - now());
        Line second;
        ASSERT_TRUE(second.open(rec.link));
        second.collect(0.2);
        EXPECT_EQ(second.received().size(), 0u) << "bytes from before waited for the opener";
        second.send("X");
        second.collect(0.05);
        second.close();
        pause(0.3);
    }
    EXPECT_EQ(rec.stop(), 0);
}

// A second recsim on a link that a running one holds does not take it over.
TEST(Recsim, RefusesALinkARunningRecorderHolds) {
    Scratch s;
    Recsim first;
    ASSERT_TRUE(first.start(s.dir / "com1", {}));
    const fs::path terminal = fs::read_symlink(s.dir / "com1");
    Recsim second;
    second.errors = s.dir / "err";
    EXPECT_FALSE(second.start(s.dir / "com1", {}));
    int status = -1;
    ASSERT_TRUE(second.endsWithin(5, status)) << "the second recorder runs on the link";
    EXPECT_EQ(status, 1);
    EXPECT_NE(readFile(s.dir / "err").find("com1 is in use: it leads to " + terminal.string()),
              std::string::npos)
        << readFile(s.dir / "err");
    EXPECT_EQ(fs::read_symlink(s.dir / "com1"), terminal);
    Line line;
    ASSERT_TRUE(line.open(s.dir / "com1"));
    line.send("1");
    line.collect(1.3);
    EXPECT_FALSE(line.received().empty()) << "the first recorder lost its line";
    EXPECT_EQ(first.stop(), 0);
}

// A recsim killed with SIGKILL leaves its link behind; the next one on the link replaces it,
// also when the killed run's terminal number is given to it again.
TEST(Recsim, TakesOverTheLinkOfAKilledRun) {
    Scratch s;
    Recsim killed;
    ASSERT_TRUE(killed.start(s.dir / "com1", {}));
    EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_symlink(s.dir / "com1"));

    Recsim next;
    next.errors = s.dir / "err";
    ASSERT_TRUE(next.start(s.dir / "com1", {})) << readFile(s.dir / "err");
    EXPECT_EQ(next.banner,
              (s.dir / "com1").string() + " -> " + fs::read_symlink(s.dir / "com1").string());
    Line line;
    ASSERT_TRUE(line.open(s.dir / "com1"));
    line.send("1");
    line.collect(3.0);  // the first burst leaves a burst length after the digit
    EXPECT_FALSE(line.received().empty()) << "the new recorder does not answer on the link";
    EXPECT_EQ(next.stop(), 0);
}

// The killed run's terminal number may go to another program before the next recsim starts
// (another recorder's terminal): the link is still the killed run's, and is replaced.
TEST(Recsim, TakesOverALinkWhoseTerminalWentToAnotherProgram) {
    Scratch s;
    Recsim killed;
    ASSERT_TRUE(killed.start(s.dir / "com1", {}));
    const fs::path terminal = fs::read_symlink(s.dir / "com1");
    EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
    const int other = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const char* name = ::ptsname(other);
    if (name == nullptr || terminal != fs::path(name)) {
        ::close(other);
        GTEST_SKIP() << "the killed run's terminal number went elsewhere";
    }
    ::grantpt(other);
    ::unlockpt(other);
    Recsim next;
    next.errors = s.dir / "err";
    EXPECT_TRUE(next.start(s.dir / "com1", {})) << readFile(s.dir / "err");
    EXPECT_NE(fs::read_symlink(s.dir / "com1"), terminal);
    EXPECT_EQ(next.stop(), 0);
    ::close(other);
}

// --verbose names each command once: the start command's T is not also a letter command,
// while a T on its own, even after CR "R", is.
TEST(Recsim, VerboseTellsTheStartCommandFromTheLetterT) {
    Scratch s;
    Recsim rec;
    rec.errors = s.dir / "err";
    ASSERT_TRUE(rec.start(s.dir / "com1", {"--verbose"}));
    Line line;
    ASSERT_TRUE(line.open(rec.link));
    line.send("\rRT\r");
    line.collect(0.1);
    line.send("T");
    line.collect(0.1);
    line.send("\rRTX");
    line.collect(0.1);
    EXPECT_EQ(rec.stop(), 0);
    const std::string err = readFile(s.dir / "err");
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("start command"), 1u) << err;
    EXPECT_EQ(count("letter T"), 2u) << err;
    EXPECT_EQ(count("exit command"), 1u) << err;
}

TEST(Recsim, FaultModes) {
    Scratch s;
    auto run = [&](std::vector<std::string> args, double seconds, Line& line, Recsim& rec) {
        args.insert(args.end(), {"--sent", (s.dir / "sent").string()});
        ASSERT_TRUE(rec.start(s.dir / "com1", args));
        ASSERT_TRUE(line.open(rec.link));
        line.send("1");
        line.collect(seconds);
    };
    {
        SCOPED_TRACE("--silent");
        Recsim rec;
        Line line;
        run({"--silent", "--log", (s.dir / "log").string()}, 1.2, line, rec);
        EXPECT_EQ(line.received(), "");
        EXPECT_EQ(rec.stop(), 0);
        EXPECT_NE(readFile(s.dir / "log").find(" 31 1"), std::string::npos);
    }
    {
        SCOPED_TRACE("--reply-then-silent");
        Recsim rec;
        Line line;
        run({"--reply-then-silent"}, 1.5, line, rec);
        ASSERT_FALSE(line.arrivals.empty());
        EXPECT_EQ(line.received().size(), 8u);
        EXPECT_LT(line.arrivals.back().time, 0.1);
        EXPECT_EQ(rec.stop(), 0);
        EXPECT_EQ(readFile(s.dir / "sent"), line.received());
    }
    {
        SCOPED_TRACE("--no-pause");
        Recsim rec;
        Line line;
        run({"--no-pause", "--burst", "0.3"}, 1.5, line, rec);
        EXPECT_EQ(line.bursts().size(), 1u) << "a pause of 0.1 s";
        // 200 samples a second: 400 bytes a second, evenly.
        EXPECT_GE(line.received().size(), 450u);
        EXPECT_LE(line.received().size(), 610u);
        EXPECT_EQ(rec.stop(), 0);
    }
    {
        SCOPED_TRACE("--drop-byte-at");
        Recsim rec;
        Line line;
        run({"--drop-byte-at", "5", "--signal", "ramp:1000", "--burst", "0.2"}, 0.5, line, rec);
        line.send("X");
        line.collect(0.2);
        EXPECT_EQ(rec.stop(), 0);
        std::string sent = readFile(s.dir / "sent");
        ASSERT_GT(sent.size(), 10u);
        std::string expected = sent.substr(0, 4) + sent.substr(5);
        std::string got = line.received();
        ASSERT_LE(got.size(), expected.size());
        EXPECT_EQ(expected.substr(0, got.size()), got);
        // From the lost byte on every word is shifted.
        std::vector<int16_t> w = words(got);
        EXPECT_EQ(w[0], 1000);
        EXPECT_EQ(w[1], 1001);
        EXPECT_NE(w[2], 1002);
    }
    {
        SCOPED_TRACE("--hangup-after");
        Recsim rec;
        Line line;
        run({"--hangup-after", "0.5"}, 3.0, line, rec);
        EXPECT_TRUE(line.ended) << "the line did not go away";
        if (!line.arrivals.empty()) {
            EXPECT_LT(line.arrivals.back().time, 0.7);
        }
        int status = -1;
        ASSERT_TRUE(rec.endsWithin(5, status));
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.dir / "com1")));
    }
    {
        SCOPED_TRACE("--flood");
        Recsim rec;
        Line line;
        run({"--flood"}, 1.0, line, rec);
        // More than a 19,200-byte receive buffer in a second, without a pause; the line
        // carries 960.
        EXPECT_GT(line.received().size(), 19200u);
        EXPECT_EQ(line.bursts().size(), 1u);
        EXPECT_EQ(rec.stop(), 0);
    }
}

TEST(Recsim, RefusesBadOptions) {
    Scratch s;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--rate", "0"},
             {"--rate", "2x"},
             {"--burst", "0"},
             {"--duration", "-1"},
             {"--drop-byte-at", "0"},
             {"--rate", "481"},
             {"--rate", "480", "--burst", "4", "--clock-ppm", "1"},
             {"--clock-ppm", "10001"},
             {"--clock-ppm", "fast"},
             {"--truth", ""},
             {"--signal", "4=const:1"},
             {"--signal", "sine:1"},
             {"--signal", "square:1:2"},
             {"--silent", "--flood"},
             {"--silent=1"},
             {"--rate"},
             {"--frobnicate"}}) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        args.insert(args.begin(), {RECSIM_BINARY, "--link", (s.dir / "com1").string()});
        std::string command;
        for (const std::string& a : args) command += "'" + a + "' ";
        int status = std::system((command + "2> " + (s.dir / "err").string()).c_str());
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(readFile(s.dir / "err").rfind("recsim: ", 0), 0u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.dir / "com1")));
    }
    std::string command = std::string(RECSIM_BINARY) + " -h > " + (s.dir / "usage").string();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    std::string usage = readFile(s.dir / "usage");
    for (const char* option : {"--link", "--rate", "--burst", "--clock-ppm", "--truth", "--signal",
                               "--duration", "--log", "--sent", "--silent", "--reply-then-silent",
                               "--no-pause", "--drop-byte-at", "--hangup-after", "--flood"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // What --sent holds with a dropped byte (the word whole) is told.
    EXPECT_NE(usage.find("--sent still records the whole word that byte belonged to"),
              std::string::npos);
}

}  // namespace
