// recsim: a stand-in for the seismic recorder on a pseudo-terminal.
//
// The recorder listens on a 9600 bit/s line. It takes the start command (CR "RT" CR), the exit
// command "X", a channel digit "1" to "3" and the letters H, L, N, P, O and T. A channel digit
// starts (or switches) a stream of 16-bit little-endian sample words; "X" stops the stream.
//
// The stream follows the recorder model the station assumes: the recorder's clock runs
// (1 + ppm / 10^6) times as fast as true time; word k is sampled at recorder time k / rate,
// counted from the digit that started the stream; every `burst` seconds of recorder time a
// burst holds the words sampled since the previous one (recorder times [b B, (b + 1) B)), its
// first byte leaves at (b + 1) B and the rest follow at the line's 960 bytes a second. Bytes
// are written one by one at their times, on absolute deadlines of the monotonic clock.
//
// The controlling side of the pseudo-terminal stays open for the whole run, so the terminal
// side may be opened and closed by the program under test as often as it likes. Bytes due
// while nobody has the terminal side open are not written: like a real line, they are lost
// instead of waiting in the terminal's buffer for the next opener.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kLineBytesPerSecond = 960.0;  // 9600 bit/s, 10 bits a byte with 8N1
constexpr double kTick = 0.01;                 // the even streams are written in 10 ms steps
constexpr double kMostPpm = 10000;             // the recorder clock's largest offset
constexpr double kFloodBytesPerSecond = 100 * kLineBytesPerSecond;
constexpr size_t kPendingLimit = 1 << 20;  // bytes kept for a terminal that does not read
constexpr size_t kReplyBytes = 8;          // the short answer of --reply-then-silent

constexpr const char* kUsage =
    "usage: recsim [--link PATH] [options]\n"
    "A recorder on a pseudo-terminal: answers a channel digit with a stream of 16-bit\n"
    "little-endian sample words. Word k is sampled at k / rate seconds of the recorder's clock\n"
    "after the digit; every --burst seconds of that clock the words sampled since the last\n"
    "burst go out, the first byte at the burst's end, the rest at the pace of a 9600 bit/s\n"
    "line (960 bytes a second). \"X\" stops the stream; the start command (CR RT CR) and the\n"
    "letters H, L, N, P, O and T are taken and logged.\n"
    "Prints the link (or the terminal's path) on standard output, then runs until SIGTERM or\n"
    "SIGINT or the end of --duration, and removes the link when it ends.\n"
    "\n"
    "  --link PATH            make PATH a symbolic link to the terminal side\n"
    "  --rate N               samples per second (default 200); a burst's words must leave\n"
    "                         within the burst's seconds, so the line carries at most 480\n"
    "  --burst SECONDS        seconds of samples per burst (default 1)\n"
    "  --clock-ppm PPM        the recorder's clock runs PPM millionths fast (negative: slow),\n"
    "                         -10000 to 10000 (default 0)\n"
    "  --truth FILE           at every stream start a line: the UTC time in microseconds\n"
    "                         since 1970 at which word 0 was sampled, and the clock's PPM\n"
    "  --signal [C=]SPEC      signal of channel C (1 to 3; all channels without C):\n"
    "                           sine:FREQ:AMPLITUDE[:NOISE[:OFFSET]]   (Hz, counts)\n"
    "                           ramp[:START[:STEP]]   counts up by STEP a sample, wrapping\n"
    "                           const:VALUE           noise:AMPLITUDE\n"
    "                         defaults: 1=sine:1:1500:100 2=sine:5:800:60 3=sine:12.5:400:200\n"
    "  --event [C=]AT:SECONDS:AMPLITUDE[:FREQ]\n"
    "                         add a sine burst of FREQ Hz (default 5) and AMPLITUDE counts\n"
    "                         to channel C (all channels without C), AT seconds after the\n"
    "                         first word sent (on the sample clock: word k lies at k / rate\n"
    "                         seconds), lasting SECONDS, tapered (sin^2) from and to zero;\n"
    "                         repeatable\n"
    "  --seed N               seed of the noise (default 1)\n"
    "  --duration SECONDS     end after this long\n"
    "  --log FILE             every byte received: seconds since start, hex, character\n"
    "  --sent FILE            every sample word sent, headerless int16 little-endian\n"
    "  --verbose              describe the commands received on standard error\n"
    "fault modes:\n"
    "  --silent               never answer a channel digit\n"
    "  --reply-then-silent    answer a digit with 8 bytes at once, then nothing\n"
    "  --no-pause             send the stream evenly, without pauses\n"
    "  --flood                an even stream without pauses at 96,000 bytes a second, a\n"
    "                         hundred times the line's pace\n"
    "  --drop-byte-at N       leave out the N-th byte of the stream (counted from 1);\n"
    "                         --sent still records the whole word that byte belonged to\n"
    "  --hangup-after SECONDS close the controlling side (the line goes away), remove the\n"
    "                         link and end\n"
    "  -h, --help             show this text\n";

volatile sig_atomic_t gStopSignal = 0;

void onStopSignal(int signal) {
    gStopSignal = signal;
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A time-out for ppoll: `seconds` (0 when negative), rounded up to the microsecond.
timespec secondsFromNow(double seconds) {
    const auto micros = static_cast<long long>(std::ceil(std::max(0.0, seconds) * 1e6));
    return {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
}

// ---------------------------------------------------------------------------------------------
// Signals

enum class SignalKind { Sine, Ramp, Constant, Noise };

struct Signal {
    SignalKind kind = SignalKind::Sine;
    double frequency = 1.0;
    double amplitude = 1000.0;
    double noise = 0.0;
    double offset = 0.0;
    long start = 0;
    long step = 1;
};

int16_t clampToWord(double v) {
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(std::lround(v));
}

struct SignalSource {
    std::mt19937 random;
    std::uniform_real_distribution<double> unit{-1.0, 1.0};

    int16_t value(const Signal& s, uint64_t index, double rate) {
        switch (s.kind) {
            case SignalKind::Ramp: {
                // Two's-complement wrap in 16 bits.
                uint64_t raw =
                    static_cast<uint64_t>(s.start) + static_cast<uint64_t>(s.step) * index;
                return static_cast<int16_t>(static_cast<uint16_t>(raw & 0xFFFFu));
            }
            case SignalKind::Constant:
                return clampToWord(s.offset);
            case SignalKind::Noise:
                return clampToWord(s.offset + s.amplitude * unit(random));
            case SignalKind::Sine:
                break;
        }
        double t = static_cast<double>(index) / rate;
        double v = s.offset + s.amplitude * std::sin(2.0 * std::numbers::pi * s.frequency * t);
        if (s.noise > 0) v += s.noise * unit(random);
        return clampToWord(v);
    }
};

// ---------------------------------------------------------------------------------------------
// Event bursts (--event)

struct EventBurst {
    int channel = 0;  // 1 to 3; 0 for every channel
    double at = 0;    // seconds after the first word sent
    double seconds = 1;
    double amplitude = 0;  // counts
    double frequency = 5;  // Hz
};

// What the bursts add to channel `channel` at `t` seconds after the first word sent.
double burstValue(const std::vector<EventBurst>& bursts, int channel, double t) {
    double v = 0;
    for (const EventBurst& b : bursts) {
        if (b.channel != 0 && b.channel != channel) continue;
        double u = (t - b.at) / b.seconds;
        if (u < 0 || u >= 1) continue;
        double taper = std::sin(std::numbers::pi * u);
        v += b.amplitude * taper * taper *
             std::sin(2.0 * std::numbers::pi * b.frequency * (t - b.at));
    }
    return v;
}

// "[C=]AT:SECONDS:AMPLITUDE[:FREQ]".
bool parseEventBurst(const std::string& text, EventBurst& burst) {
    std::string fields = text;
    EventBurst b;
    if (fields.size() > 2 && fields[1] == '=') {
        if (fields[0] < '1' || fields[0] > '3') return false;
        b.channel = fields[0] - '0';
        fields = fields.substr(2);
    }
    std::vector<double> n;
    size_t start = 0;
    while (true) {
        size_t colon = fields.find(':', start);
        std::string part = fields.substr(start, colon == std::string::npos ? colon : colon - start);
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(part.c_str(), &end);
        if (part.empty() || errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
        n.push_back(v);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (n.size() < 3 || n.size() > 4) return false;
    b.at = n[0];
    b.seconds = n[1];
    b.amplitude = n[2];
    if (n.size() > 3) b.frequency = n[3];
    if (b.at < 0 || b.seconds <= 0 || b.amplitude < 0 || b.frequency <= 0) return false;
    burst = b;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Options

enum class Mode { Normal, Silent, ReplyThenSilent, NoPause, Flood };

struct Options {
    std::string link;
    int rate = 200;
    double burst = 1.0;
    std::optional<double> duration;
    std::optional<double> hangupAfter;
    std::optional<uint64_t> dropByteAt;
    double clockPpm = 0;
    std::string log;
    std::string sent;
    std::string truth;
    Mode mode = Mode::Normal;
    bool verbose = false;
    unsigned seed = 1;
    std::array<Signal, 3> signals;
    std::vector<EventBurst> events;
};

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool parseWhole(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool parseSignal(const std::string& text, Signal& s) {
    std::vector<std::string> f = split(text, ':');
    std::vector<double> n;
    for (size_t i = 1; i < f.size(); ++i) {
        double v = 0;
        if (!parseNumber(f[i], v)) return false;
        n.push_back(v);
    }
    s = Signal{};
    if (f[0] == "sine") {
        if (n.size() < 2 || n.size() > 4 || n[0] < 0) return false;
        s.kind = SignalKind::Sine;
        s.frequency = n[0];
        s.amplitude = n[1];
        s.noise = n.size() > 2 ? n[2] : 0.0;
        s.offset = n.size() > 3 ? n[3] : 0.0;
        return s.noise >= 0;
    }
    if (f[0] == "ramp") {
        if (n.size() > 2) return false;
        for (double v : n) {
            if (v != std::floor(v) || std::fabs(v) > 65535) return false;
        }
        s.kind = SignalKind::Ramp;
        s.start = n.size() > 0 ? static_cast<long>(n[0]) : 0;
        s.step = n.size() > 1 ? static_cast<long>(n[1]) : 1;
        return true;
    }
    if (f[0] == "const") {
        if (n.size() != 1) return false;
        s.kind = SignalKind::Constant;
        s.offset = n[0];
        return true;
    }
    if (f[0] == "noise") {
        if (n.size() != 1 || n[0] < 0) return false;
        s.kind = SignalKind::Noise;
        s.amplitude = n[0];
        return true;
    }
    return false;
}

void setDefaultSignals(Options& o) {
    // Within the 12-bit range, so that both recorder formats show them whole.
    parseSignal("sine:1:1500:100", o.signals[0]);
    parseSignal("sine:5:800:60", o.signals[1]);
    parseSignal("sine:12.5:400:200", o.signals[2]);
}

bool takesValue(const std::string& name) {
    if (name == "--event") return true;
    static constexpr std::string_view kWithValue[] = {
        "--link", "--rate", "--burst", "--duration", "--hangup-after", "--drop-byte-at",
        "--seed", "--log",  "--sent",  "--signal",   "--clock-ppm",    "--truth"};
    return std::find(std::begin(kWithValue), std::end(kWithValue), name) != std::end(kWithValue);
}

// One option with its value; false (after a message) when the value does not fit.
bool applyOption(const std::string& name, const std::string& value, Options& o, int& modes) {
    auto bad = [&](const char* what) {
        std::fprintf(stderr, "recsim: %s needs %s, not \"%s\"\n", name.c_str(), what,
                     value.c_str());
        return false;
    };
    double d = 0;
    long long w = 0;
    if (name == "--link") {
        if (value.empty()) return bad("a path");
        o.link = value;
    } else if (name == "--rate") {
        if (!parseWhole(value, 1, 32767, w)) return bad("a whole number from 1 to 32767");
        o.rate = static_cast<int>(w);
    } else if (name == "--burst") {
        if (!parseNumber(value, d) || d <= 0 || d > 3600) return bad("seconds above 0");
        o.burst = d;
    } else if (name == "--duration") {
        if (!parseNumber(value, d) || d <= 0) return bad("seconds above 0");
        o.duration = d;
    } else if (name == "--hangup-after") {
        if (!parseNumber(value, d) || d < 0) return bad("seconds, 0 or more");
        o.hangupAfter = d;
    } else if (name == "--drop-byte-at") {
        if (!parseWhole(value, 1, 1LL << 62, w)) return bad("a byte number from 1");
        o.dropByteAt = static_cast<uint64_t>(w);
    } else if (name == "--clock-ppm") {
        if (!parseNumber(value, d) || std::fabs(d) > kMostPpm)
            return bad("a number from -10000 to 10000");
        o.clockPpm = d;
    } else if (name == "--truth") {
        if (value.empty()) return bad("a file");
        o.truth = value;
    } else if (name == "--seed") {
        if (!parseWhole(value, 0, 0xFFFFFFFFLL, w)) return bad("a whole number");
        o.seed = static_cast<unsigned>(w);
    } else if (name == "--log") {
        o.log = value;
    } else if (name == "--sent") {
        o.sent = value;
    } else if (name == "--signal") {
        std::string spec = value;
        int channel = 0;
        if (spec.size() > 2 && spec[1] == '=') {
            if (spec[0] < '1' || spec[0] > '3') return bad("a channel 1 to 3");
            channel = spec[0] - '0';
            spec = spec.substr(2);
        }
        Signal s;
        if (!parseSignal(spec, s)) return bad("a signal as shown by -h");
        for (int c = 1; c <= 3; ++c) {
            if (channel == 0 || channel == c) o.signals[c - 1] = s;
        }
    } else if (name == "--event") {
        EventBurst b;
        if (!parseEventBurst(value, b)) return bad("[C=]AT:SECONDS:AMPLITUDE[:FREQ]");
        o.events.push_back(b);
    } else if (name == "--verbose") {
        o.verbose = true;
    } else if (name == "--silent" || name == "--reply-then-silent" || name == "--no-pause" ||
               name == "--flood") {
        o.mode = name == "--silent"              ? Mode::Silent
                 : name == "--reply-then-silent" ? Mode::ReplyThenSilent
                 : name == "--no-pause"          ? Mode::NoPause
                                                 : Mode::Flood;
        ++modes;
    } else {
        std::fprintf(stderr, "recsim: unknown argument %s (see -h)\n", name.c_str());
        return false;
    }
    return true;
}

// Returns -1 to go on, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& o) {
    setDefaultSignals(o);
    int modes = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (takesValue(name) && !hasValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "recsim: %s needs a value\n", name.c_str());
                return 2;
            }
            value = argv[++i];
        } else if (!takesValue(name) && hasValue) {
            std::fprintf(stderr, "recsim: %s takes no value\n", name.c_str());
            return 2;
        }
        if (!applyOption(name, value, o, modes)) return 2;
    }
    if (modes > 1) {
        std::fprintf(stderr,
                     "recsim: choose one of --silent, --reply-then-silent, --no-pause, --flood\n");
        return 2;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The pseudo-terminal and its link

struct Terminal {
    int master = -1;
    std::string slavePath;
    std::string link;  // empty when none was made

    ~Terminal() { shut(); }

    // Closes the controlling side (the line goes away) and removes the link if it is still ours.
    void shut() {
        if (master >= 0) ::close(master);
        master = -1;
        if (!link.empty()) {
            std::array<char, 4096> target{};
            ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
            if (n > 0 && std::string_view(target.data(), static_cast<size_t>(n)) == slavePath) {
                ::unlink(link.c_str());
            }
            link.clear();
        }
    }
};

bool openTerminal(Terminal& t, std::string& error) {
    t.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    int flags = ::fcntl(t.master, F_GETFL);
    ::fcntl(t.master, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(t.master, F_SETFD, FD_CLOEXEC);
    const char* name = ::ptsname(t.master);
    if (name == nullptr) {
        error = std::string("no name for the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    t.slavePath = name;
    // Raw, 9600 bit/s 8N1 without echo on the terminal side. Opening it once and closing it
    // again also puts the controlling side into its "nobody listening" state, which poll
    // reports as a hang-up until the program under test opens the terminal.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        error = t.slavePath + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
    return true;
}

// Bytes written just before the last opener closed the terminal would wait there for the next
// one. They are dropped (the terminal's input queue holds nothing but our output), so that the
// next opener meets the stream as it is then. Bytes still on their way through the terminal
// when the queue is flushed are read off too, until the terminal has been quiet a moment.
void dropStaleOutput(const Terminal& t) {
    constexpr int kQuietMs = 20;
    constexpr int kMostRounds = 10;
    int fd = ::open(t.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::tcflush(fd, TCIFLUSH);
    for (int round = 0; round < kMostRounds; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kQuietMs) <= 0 || (p.revents & POLLIN) == 0) break;
        uint8_t buffer[256];
        if (::read(fd, buffer, sizeof buffer) <= 0) break;
    }
    ::close(fd);
}

// Who holds the controlling side of the pseudo-terminal `target` (a /dev/pts/N path), found
// through /proc: a program whose arguments name `link` (a recorder serving this link), some
// other program, or nobody we can see (another user's processes may be hidden from us).
enum class Holder { ThisLink, Other, Unknown };

Holder masterHolder(const std::string& target, const std::string& link) {
    namespace fs = std::filesystem;
    constexpr std::string_view kPts = "/dev/pts/";
    if (target.compare(0, kPts.size(), kPts) != 0) return Holder::Unknown;
    const std::string index = target.substr(kPts.size());
    std::error_code ec;
    const fs::path ourLink = fs::absolute(link, ec).lexically_normal();
    bool found = false;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid()))
            continue;
        std::error_code fdError;
        for (const auto& entry : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path opened = fs::read_symlink(entry.path(), linkError);
            if (linkError || (opened != "/dev/ptmx" && opened != "/dev/pts/ptmx")) continue;
            std::FILE* info = std::fopen(
                (process.path() / "fdinfo" / entry.path().filename()).c_str(), "r");
            if (info == nullptr) continue;
            bool same = false;
            std::array<char, 256> line{};
            while (std::fgets(line.data(), static_cast<int>(line.size()), info) != nullptr) {
                std::string text(line.data());
                if (text.compare(0, 10, "tty-index:") != 0) continue;
                const size_t at = text.find_first_not_of(" \t", 10);
                same = at != std::string::npos &&
                       text.substr(at, text.find_first_of("\r\n", at) - at) == index;
                break;
            }
            std::fclose(info);
            if (!same) continue;
            found = true;
            // Its arguments, read relative to its own working folder.
            std::FILE* command = std::fopen((process.path() / "cmdline").c_str(), "r");
            if (command == nullptr) return Holder::Unknown;
            std::string args;
            for (int c; (c = std::fgetc(command)) != EOF;) args.push_back(static_cast<char>(c));
            std::fclose(command);
            std::error_code cwdError;
            const fs::path cwd = fs::read_symlink(process.path() / "cwd", cwdError);
            for (size_t at = 0; at < args.size();) {
                const size_t end = std::min(args.find('\0', at), args.size());
                const fs::path arg(args.substr(at, end - at));
                at = end + 1;
                if (arg.empty()) continue;
                const fs::path whole = arg.is_absolute() || cwdError ? arg : cwd / arg;
                if (whole.lexically_normal() == ourLink) return Holder::ThisLink;
            }
        }
    }
    return found ? Holder::Other : Holder::Unknown;
}

// A link that leads to a terminal whose controlling side is held by a program serving this
// link (another recsim), or by one we cannot see, belongs to a running recorder: it is not
// taken over. A link that leads nowhere, or
// to a terminal whose controlling side is gone, was left by a run that was killed; so was one
// that leads to our own new terminal: the killed run's terminal number, freed with it, has
// been given to us.
bool linkInUse(const std::string& path, const Terminal& own, std::string& target) {
    std::array<char, 4096> buffer{};
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return false;
    target.assign(buffer.data(), static_cast<size_t>(n));
    struct stat there {};
    struct stat ours {};
    if (::stat(path.c_str(), &there) == 0 && ::stat(own.slavePath.c_str(), &ours) == 0 &&
        S_ISCHR(there.st_mode) && there.st_rdev == ours.st_rdev)
        return false;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    // The killed run's terminal number may have gone to another program meanwhile (another
    // recorder's terminal): the link is ours to replace unless the program holding that
    // terminal's controlling side serves this very link.
    return masterHolder(target, path) != Holder::Other;
}

bool makeLink(Terminal& t, const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = path + " exists and is not a symbolic link";
        return false;
    }
    if (std::string target; linkInUse(path, t, target)) {
        error = path + " is in use: it leads to " + target +
                ", a terminal that is open (another recsim on this link?)";
        return false;
    }
    // A link left by an earlier run is replaced in one step.
    std::string temporary = path + ".recsim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(t.slavePath.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot make the link " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    t.link = path;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The recorder

// The first word of burst b, counted from the start of the stream: the first k with
// k / rate >= b B. A product within a millionth of a word of a whole number is taken as that
// number, so that 0.3 s at 200 a second holds 60 words and not 61.
uint64_t firstWordOf(uint64_t b, const Options& o) {
    const double x = static_cast<double>(b) * o.burst * o.rate;
    return static_cast<uint64_t>(std::ceil(x - 1e-6));
}

// Why the bursts cannot carry the rate (empty when they can): every burst must be through
// before the next one is due, or the stream falls further behind with each burst.
std::string burstRefusal(const Options& o) {
    const double most = std::ceil(o.burst * o.rate - 1e-6);
    const double lineSeconds = 2 * most / kLineBytesPerSecond;
    const double period = o.burst / (1.0 + o.clockPpm * 1e-6);
    if (lineSeconds <= period + 1e-9) return {};
    char clock[64] = "";
    if (o.clockPpm != 0) std::snprintf(clock, sizeof clock, " and --clock-ppm %g", o.clockPpm);
    char text[512];
    std::snprintf(text, sizeof text,
                  "--rate %d with --burst %g%s: a burst holds up to %.0f words, %.0f bytes, which "
                  "take %.7g s at the line's 960 bytes a second, longer than the %.7g s between "
                  "bursts; the line carries at most 480 words a second",
                  o.rate, o.burst, clock, most, 2 * most, lineSeconds, period);
    return text;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Recorder {
    const Options& options;
    Terminal& terminal;
    double startTime = 0;
    File log;
    File sent;
    File truth;
    SignalSource source;

    // Stream state.
    bool streaming = false;
    int channel = 1;
    uint64_t sampleIndex = 0;  // words made since the stream began
    bool haveWord = false;     // a word whose high byte is still to go
    uint16_t word = 0;
    bool wordRecorded = false;
    uint64_t lineBytes = 0;  // stream bytes put on the line, counted for --drop-byte-at

    // Pacing, in seconds of the monotonic clock. The stream began at `streamStart` (recorder
    // time 0) with the word `streamFirstWord` of the signal. Burst `burstNumber` of
    // `burstBytes` bytes began at `burstStart` and `burstDone` of them are through; between
    // bursts `burstNumber` is the next one. `lineFree` is when the last byte put on the line
    // has left. The even streams (--no-pause, --flood) count from `burstStart` alone.
    double streamStart = 0;
    uint64_t streamFirstWord = 0;
    uint64_t burstNumber = 0;
    size_t burstBytes = 0;
    size_t burstDone = 0;
    double burstStart = 0;
    double lineFree = 0;
    bool inBurst = false;

    bool listener = false;         // somebody has the terminal side open
    std::vector<uint8_t> pending;  // bytes the terminal has not taken yet
    std::string history;           // the last bytes received, to recognise the start command
    bool heldT =
        false;  // a "T" after CR "R": the start command's or a letter, told by the next byte

    // Sample index of the first word put on the line: where the --event clock starts.
    std::optional<uint64_t> firstSent;

    Recorder(const Options& o, Terminal& t) : options(o), terminal(t) {}

    // Seconds of the monotonic clock in one second of the recorder's.
    double trueSeconds(double recorderSeconds) const {
        return recorderSeconds / (1.0 + options.clockPpm * 1e-6);
    }

    // When burst b is due: at the end of its seconds of recorder time.
    double burstDue(uint64_t b) const {
        return streamStart + trueSeconds(static_cast<double>(b + 1) * options.burst);
    }

    void note(const char* format, const std::string& detail) const {
        if (options.verbose) {
            std::fprintf(stderr, "recsim: %.3f ", now() - startTime);
            std::fprintf(stderr, format, detail.c_str());
            std::fputc('\n', stderr);
        }
    }

    // Next byte of the stream; the word it belongs to goes to --sent when its first byte is
    // put on the line.
    uint8_t nextByte() {
        if (!haveWord) {
            word = static_cast<uint16_t>(
                withEvents(source.value(options.signals[channel - 1], sampleIndex, options.rate),
                           sampleIndex));
            ++sampleIndex;
            haveWord = true;
            wordRecorded = false;
            return static_cast<uint8_t>(word & 0xFF);
        }
        haveWord = false;
        return static_cast<uint8_t>(word >> 8);
    }

    // The word with the --event bursts added. Their clock starts at the first word made while
    // somebody has the line open and runs on with the sample index from then on.
    int16_t withEvents(int16_t value, uint64_t index) {
        if (options.events.empty()) return value;
        if (!firstSent) {
            if (!listener) return value;
            firstSent = index;
        }
        double t = static_cast<double>(index - *firstSent) / options.rate;
        return clampToWord(value + burstValue(options.events, channel, t));
    }

    // Puts `count` stream bytes on the line (or lets them fall away when nobody listens).
    void emit(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t byte = nextByte();
            if (!listener) continue;
            ++lineBytes;
            if (!wordRecorded && sent) {
                uint8_t le[2] = {static_cast<uint8_t>(word & 0xFF),
                                 static_cast<uint8_t>(word >> 8)};
                std::fwrite(le, 1, 2, sent.get());
            }
            wordRecorded = true;
            if (options.dropByteAt && lineBytes == *options.dropByteAt) {
                note("byte %s of the stream left out", std::to_string(lineBytes));
                continue;
            }
            pending.push_back(byte);
        }
        if (sent) std::fflush(sent.get());
    }

    void startStream(int digit, double t) {
        if (options.mode == Mode::Silent) return;
        if (options.mode == Mode::ReplyThenSilent) {
            channel = digit;
            emit(kReplyBytes);
            return;
        }
        channel = digit;  // a running stream switches at its next word
        if (streaming) return;
        streaming = true;
        haveWord = false;  // a word cut by "X" is not finished in the new stream
        streamStart = t;
        streamFirstWord = sampleIndex;
        burstNumber = 0;
        burstDone = 0;
        burstBytes = 0;
        lineFree = t;
        // The even streams start with the digit; bursts wait for the end of their seconds.
        inBurst = options.mode == Mode::NoPause || options.mode == Mode::Flood;
        burstStart = t;
        writeTruth(t);
    }

    // Word 0 of the stream was sampled when the digit came: its UTC time and the clock.
    void writeTruth(double t) {
        if (!truth) return;
        using namespace std::chrono;
        const int64_t utcNow =
            duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        const int64_t utc = utcNow - std::llround((now() - t) * 1e6);
        std::fprintf(truth.get(), "%lld %.10g\n", static_cast<long long>(utc), options.clockPpm);
        std::fflush(truth.get());
    }

    void stopStream() {
        streaming = false;
        inBurst = false;
    }

    void received(uint8_t byte, double t) {
        if (log) {
            char shown = (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
            std::fprintf(log.get(), "%.6f %02X %c\n", t - startTime, byte, shown);
            std::fflush(log.get());
        }
        history.push_back(static_cast<char>(byte));
        if (history.size() > 4) history.erase(history.begin());
        if (noteStartCommand(byte)) return;
        if (byte >= '1' && byte <= '3') {
            note("channel %s", std::string(1, static_cast<char>(byte)));
            startStream(byte - '0', t);
        } else if (byte == 'X') {
            note("%s", "exit command: stream stopped");
            stopStream();
        } else if (std::string_view("HLNPOT").find(static_cast<char>(byte)) !=
                   std::string_view::npos) {
            note("letter %s", std::string(1, static_cast<char>(byte)));
        }
    }

    // The start command is CR "RT" CR: its T is no letter command. A T after CR "R" is held
    // until the next byte tells which it was. True when the byte is taken here.
    bool noteStartCommand(uint8_t byte) {
        if (heldT) {
            heldT = false;
            if (byte == '\r') {
                note("%s", "start command");
                return true;
            }
            note("letter %s", "T");
        }
        if (byte == 'T' && history.ends_with("\rRT")) {
            heldT = true;
            return true;
        }
        return false;
    }

    // Bytes of the stream due by time t.
    void advance(double t) {
        if (!streaming) return;
        if (options.mode == Mode::NoPause || options.mode == Mode::Flood) {
            // An even stream: at the sample rate (the line's pace at most), or flooding.
            double pace = options.mode == Mode::Flood
                              ? kFloodBytesPerSecond
                              : std::min(kLineBytesPerSecond, 2.0 * options.rate);
            auto due = static_cast<uint64_t>((t - burstStart) * pace) + 1;
            if (due > burstDone) {
                emit(static_cast<size_t>(due - burstDone));
                burstDone = static_cast<size_t>(due);
            }
            return;
        }
        for (;;) {
            if (!inBurst) {
                // Burst b holds the words sampled in recorder times [b B, (b + 1) B). A
                // burst that falls due while the line is still busy (only possible at its
                // full capacity, by rounding) follows the last byte without a gap.
                const double due = std::max(burstDue(burstNumber), lineFree);
                if (t < due) return;
                inBurst = true;
                burstStart = due;
                burstDone = 0;
                burstBytes = 2 * static_cast<size_t>(firstWordOf(burstNumber + 1, options) -
                                                     firstWordOf(burstNumber, options));
            }
            // Byte i of the burst leaves at burstStart + i / 960.
            const double byTime = std::floor((t - burstStart) * kLineBytesPerSecond) + 1;
            const size_t due = std::min(burstBytes, static_cast<size_t>(std::max(0.0, byTime)));
            if (due > burstDone) {
                emit(due - burstDone);
                burstDone = due;
            }
            if (burstDone < burstBytes) return;
            inBurst = false;
            lineFree = burstStart + static_cast<double>(burstBytes) / kLineBytesPerSecond;
            ++burstNumber;
        }
    }

    // When the stream wants to run next (infinity when it waits for nothing).
    double nextEvent(double t) const {
        if (!streaming) return INFINITY;
        if (options.mode == Mode::NoPause || options.mode == Mode::Flood) return t + kTick;
        if (inBurst) return burstStart + static_cast<double>(burstDone) / kLineBytesPerSecond;
        return std::max(burstDue(burstNumber), lineFree);
    }

    // Writes what the terminal takes; false when the controlling side failed.
    bool flush() {
        if (!listener) {
            pending.clear();
            return true;
        }
        size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = ::write(terminal.master, pending.data() + done, pending.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EIO)) break;
            if (n < 0) return false;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(done));
        // A reader that holds the line open without reading loses the oldest bytes, as a
        // receiver that overruns does, instead of letting them pile up here.
        if (pending.size() > kPendingLimit) {
            pending.erase(pending.begin(), pending.end() - static_cast<ptrdiff_t>(kPendingLimit));
        }
        return true;
    }

    void readCommands(double t) {
        uint8_t buffer[256];
        while (true) {
            ssize_t n = ::read(terminal.master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // EAGAIN, or EIO once the last opener is gone
            for (ssize_t i = 0; i < n; ++i) received(buffer[i], t);
        }
    }
};

int run(const Options& options) {
    Terminal terminal;
    std::string error;
    if (!openTerminal(terminal, error) ||
        (!options.link.empty() && !makeLink(terminal, options.link, error))) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
        return 1;
    }
    Recorder rec(options, terminal);
    rec.source.random.seed(options.seed);
    rec.startTime = now();
    auto openOutput = [&](const std::string& path, const char* mode, File& file) {
        if (path.empty()) return true;
        file.reset(std::fopen(path.c_str(), mode));
        if (!file) {
            std::fprintf(stderr, "recsim: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        return true;
    };
    if (!openOutput(options.log, "w", rec.log) || !openOutput(options.sent, "wb", rec.sent) ||
        !openOutput(options.truth, "w", rec.truth)) {
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    if (options.link.empty()) {
        std::printf("%s\n", terminal.slavePath.c_str());
    } else {
        std::printf("%s -> %s\n", options.link.c_str(), terminal.slavePath.c_str());
    }
    std::fflush(stdout);

    const double end = options.duration ? rec.startTime + *options.duration : INFINITY;
    const double hangup = options.hangupAfter ? rec.startTime + *options.hangupAfter : INFINITY;
    while (gStopSignal == 0) {
        double t = now();
        if (t >= hangup) {
            rec.note("%s", "hang-up: the line goes away");
            terminal.shut();
            return 0;
        }
        if (t >= end) break;

        pollfd pfd{terminal.master, POLLIN, 0};
        if (!rec.pending.empty()) pfd.events |= POLLOUT;
        double wake = std::min({rec.nextEvent(t), end, hangup});
        int ready = ::poll(&pfd, 1, 0);
        bool hungUp = ready > 0 && (pfd.revents & POLLHUP) != 0;
        if (ready == 0) {
            // Somebody listens and nothing is ready: sleep until input, room or the next byte's
            // time, to the microsecond.
            const timespec timeout = secondsFromNow(std::min(wake - t, 1.0));
            ready = ::ppoll(&pfd, 1, &timeout, nullptr);
            hungUp = ready > 0 && (pfd.revents & POLLHUP) != 0;
        }
        t = now();
        if (rec.listener != !hungUp) {
            rec.listener = !hungUp;
            rec.note("%s", rec.listener ? "terminal opened" : "terminal closed");
            if (!rec.listener) dropStaleOutput(terminal);
        }
        if ((pfd.revents & POLLIN) != 0) rec.readCommands(t);
        rec.advance(t);
        if (!rec.flush()) {
            std::fprintf(stderr, "recsim: writing to the terminal failed: %s\n",
                         std::strerror(errno));
            return 1;
        }
        if (hungUp && (pfd.revents & POLLIN) == 0) {
            // Nobody has the terminal open: poll reports that at once, so look again shortly.
            const timespec timeout = secondsFromNow(std::min(wake, t + kTick) - t);
            ::ppoll(nullptr, 0, &timeout, nullptr);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed terminal, log or standard output is an error of that write, not the end.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    if (int status = parseOptions(argc, argv, options); status >= 0) return status;
    if (options.mode == Mode::Normal) {
        // Refused rather than sent late: bursts that cannot leave before the next one is due
        // would break the model the station relies on, and the backlog would grow for ever.
        if (std::string refusal = burstRefusal(options); !refusal.empty()) {
            std::fprintf(stderr, "recsim: %s\n", refusal.c_str());
            return 2;
        }
    } else if (options.rate > 480 && options.mode == Mode::NoPause) {
        std::fprintf(stderr,
                     "recsim: note: the line carries at most 480 words a second; the stream "
                     "falls behind %d samples a second\n",
                     options.rate);
    }
    return run(options);
}
