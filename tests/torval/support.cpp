/*
 * Launches the converter and the sudsinfo tool as child processes, makes their input recordings
 * and decodes what they write. The blocking launchers all end in runWith, which forks, prepares
 * the child, waits and returns exit code and captured text; startTorval returns at once, and its
 * caller has to reap the process, normally through waitFor. recorderBytes and expectedSuds both
 * draw their samples from sampleAt, so a recording and the SUDS bytes expected from it agree
 * without storing reference files. The integer and float readers at the end take apart the
 * little-endian fields that Bytes puts together.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvtest {

const std::string kBanner =
    "KR70 -> SUDS data file converter, Version 1.10\n"
    "Writes each recorder file as a demultiplexed SUDS file.\n\n";

namespace {

// Rewinds first because the child wrote through a duplicate of this descriptor: both share one
// file offset, which stands at the end of the text once the child is done.
std::string slurp(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// The name is unlinked at once, so the file lives only as long as a descriptor to it and nothing
// stays in /tmp. A file, unlike a pipe, takes any amount of output while the parent just waits, so
// a talkative child cannot block.
int tempFile() {
    char name[] = "/tmp/torval-test-out-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    return fd;
}

// Little-endian writer for the expected file.
struct Bytes {
    std::string data;
    void u8(uint8_t v) { data += static_cast<char>(v); }
    // Goes through the unsigned type so the shift brings in no sign bits: -32767 is 0x8001 and is
    // written as 01 80.
    void i16(int16_t v) {
        auto u = static_cast<uint16_t>(v);
        u8(static_cast<uint8_t>(u & 0xFF));
        u8(static_cast<uint8_t>(u >> 8));
    }
    void i32(int32_t v) {
        auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(u >> (8 * i)));
    }
    void f32(float v) { i32(std::bit_cast<int32_t>(v)); }
    void f64(double v) {
        auto u = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(u >> (8 * i)));
    }
    // Fills with NUL up to width and cuts longer text: "ABCV" in 5 bytes gets one NUL, while a
    // five-letter name gets no terminator.
    void text(const std::string& s, std::size_t width) {
        std::string padded = s;
        padded.resize(width, '\0');
        data += padded;
    }
    // Writes 12 bytes. length is the size of the structure that follows, dataLength that of the
    // samples after it; neither counts the tag itself.
    void tag(int16_t type, int32_t length, int32_t dataLength) {
        u8('S');
        u8('6');
        i16(type);
        i32(length);
        i32(dataLength);
    }
};

void stationIdentifier(Bytes& b, const std::string& name, char component) {
    b.text("unk", 4);
    b.text(name, 5);
    b.u8(static_cast<uint8_t>(component));
    b.i16(0);
}

}  // namespace

namespace {

// Steps that fail in the child end it with 127, since an exception there would unwind into a
// second copy of the test program. _exit also keeps the child from flushing buffers inherited from
// the parent, which would print their text twice.
RunResult runWith(const std::string& binary, const std::vector<std::string>& args,
                  const fs::path& cwd, const RunOptions& options) {
    int outFd = tempFile();
    int errFd = tempFile();
    int gone[2] = {-1, -1};
    if (options.outputToGonePipe && ::pipe(gone) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        // A program that hangs is killed (the alarm survives the exec) instead of stalling
        // the whole test run.
        ::alarm(60);
        // A negative limit means none. The limit also holds for the files that capture standard
        // output and error. An ignored SIGXFSZ stays ignored across the exec, so the oversized
        // write fails with an error instead of ending the program.
        if (options.fileSizeLimit >= 0) {
            ::signal(SIGXFSZ, options.fileSizeSignal ? SIG_DFL : SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. The capture files are already open, so the new user needs no access to
        // them.
        if (options.user >= 0 && (::setgid(static_cast<gid_t>(options.user)) != 0 ||
                                  ::setuid(static_cast<uid_t>(options.user)) != 0))
            ::_exit(127);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (options.outputToGonePipe) {
            // As `| head -c0` leaves it: writing raises SIGPIPE (at its default here).
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(gone[1], 1);
            ::close(gone[0]);
            ::close(gone[1]);
        }
        // Comes after the redirections, so a test can list 1 or 2 and have the program start
        // without that stream.
        for (int fd : options.closedFds) ::close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent's copy of the read end must go too: while any reader is open, the child's writes
    // raise no SIGPIPE.
    if (options.outputToGonePipe) {
        ::close(gone[0]);
        ::close(gone[1]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    // Death by a signal is reported as the shell does: SIGTERM (15) gives 143, the alarm's SIGALRM
    // (14) gives 142.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outFd);
    result.err = slurp(errFd);
    ::close(outFd);
    ::close(errFd);
    return result;
}

}  // namespace

RunResult run(const std::string& binary, const std::vector<std::string>& args, const fs::path& cwd,
              long long fileSizeLimit, const std::vector<int>& closedFds) {
    RunOptions options;
    options.fileSizeLimit = fileSizeLimit;
    options.closedFds = closedFds;
    return runWith(binary, args, cwd, options);
}

RunResult runTorval(const std::vector<std::string>& args, const fs::path& cwd,
                    long long fileSizeLimit) {
    return run(TORVAL_BINARY, args, cwd, fileSizeLimit);
}

RunResult runTorvalWith(const std::vector<std::string>& args, const fs::path& cwd,
                        const RunOptions& options) {
    return runWith(TORVAL_BINARY, args, cwd, options);
}

RunResult runSudsinfo(const std::vector<std::string>& args, const fs::path& cwd) {
    return run(SUDSINFO_BINARY, args, cwd);
}

RunResult runTorvalClosing(const std::vector<std::string>& args, const fs::path& cwd,
                           const std::vector<int>& closedFds) {
    return run(TORVAL_BINARY, args, cwd, -1, closedFds);
}

// Does not wait. A relative log path is resolved inside cwd, as the child has already changed
// directory.
int startTorval(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::alarm(60);
        // Signals such as SIGQUIT dump core by default, and a core file in cwd would show up in
        // tests that compare directory entries.
        struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Append mode keeps the text of earlier runs that used the same log and makes each write
        // land at the current end of the file.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) ::_exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        std::string binary = TORVAL_BINARY;
        argv.push_back(binary.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// The pid must not have been reaped before: a second waitpid fails and leaves status at 0, which
// would read as a successful run.
int waitFor(int pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sorted because directory iteration has no fixed order, so two listings can be compared directly.
// Hidden names are included, which lets tests notice leftover temporary files; subdirectories are
// not entered.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "torval-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved, so that paths the program prints compare equal.
    path = fs::canonical(pattern);
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure without throwing, as an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Channels count from 0 here. The sum wraps to 16 bits, giving both signs: frame 0 of channel 2 is
// 40025, which becomes -25511.
int16_t sampleAt(int64_t i, int channel) {
    return static_cast<int16_t>(static_cast<uint16_t>(i * 7919 + channel * 20011 + 3));
}

// Samples are interleaved, three per 6-byte frame. A padded header is filled to 1078 bytes but
// never cut, so 4 frames after a short header give 1102 bytes plus trailing.
std::string recorderBytes(const Recorder& recorder) {
    std::string bytes;
    for (const std::string& line : recorder.lines) bytes += line + "\r\n";
    if (recorder.padToHeader && bytes.size() < 1078) bytes.resize(1078, '\0');
    Bytes frames;
    for (int64_t i = 0; i < recorder.frames; ++i)
        for (int c = 0; c < 3; ++c) frames.i16(sampleAt(i, c));
    return bytes + frames.data + recorder.trailing;
}

// Lays out one 36-byte Detector, three StationComps of 88 bytes and three traces of 76 bytes plus
// samples, tags included. That is 528 + 6 * frames bytes, 552 for 4 frames. The field order and
// widths must add up to the lengths given in the tags.
std::string expectedSuds(const ExpectedFile& e) {
    static const char stationLetters[] = {'V', 'N', 'E'};
    static const char componentLetters[] = {'v', 'n', 'e'};
    Bytes b;
    // Detector
    b.tag(28, 24, 0);
    b.u8('_');
    b.u8('_');
    b.text("TORVX", 10);
    b.f32(1.1f);
    b.i32(-32767);
    b.i32(-32767);
    // StationComp per channel
    for (int c = 0; c < 3; ++c) {
        b.tag(5, 76, 0);
        stationIdentifier(b, e.station + stationLetters[c], componentLetters[c]);
        b.i16(-32767);  // azimuth
        b.i16(-32767);  // incidence
        b.f64(e.latitude);
        b.f64(e.longitude);
        b.f32(e.elevation);
        b.u8('_');  // enclosure
        b.u8(0);    // annotated comment
        b.u8('_');  // recorder type
        b.u8('_');  // rock class
        b.i16(0);   // rock type
        b.u8('_');  // site condition
        b.u8('_');  // sensor type
        b.u8('s');  // data type
        b.u8('d');  // data units
        b.u8('_');  // polarity
        b.u8(0);    // status
        b.f32(-32767.0f);
        b.f32(-32767.0f);
        b.f32(-32767.0f);
        b.i16(static_cast<int16_t>(c + 1));  // channel
        b.i16(-32767);                       // atod gain
        b.i32(-2147472000);                  // effective date
        b.f32(0.0f);
        b.f32(0.0f);
    }
    // DescripTrace and samples per channel
    for (int c = 0; c < 3; ++c) {
        // The data length is in bytes, two per sample, whereas the count written further down is
        // in samples.
        b.tag(7, 64, static_cast<int32_t>(2 * e.frames));
        stationIdentifier(b, e.station + stationLetters[c], componentLetters[c]);
        b.f64(e.startTime);
        b.i16(0);   // local time diff
        b.u8('s');  // data type
        b.u8('_');  // data descriptor
        b.i16(0);   // digitized by
        b.i16(0);   // processed by
        b.i32(static_cast<int32_t>(e.frames));
        b.f32(200.0f);
        b.f32(-32767.0f);
        b.f32(32767.0f);
        b.f32(0.0f);    // average noise
        b.i32(-32767);  // num clipped samples
        b.f64(0.0);     // time correction
        b.f32(0.0f);    // rate correction
        // All samples of one channel stand together, unlike the interleaved recording.
        for (int64_t i = 0; i < e.frames; ++i) b.i16(sampleAt(i, c));
    }
    return b.data;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each byte is made unsigned before widening, or one of 0x80 and above would spread its sign over
// the higher bits. Reading past the end throws through at().
int16_t i16At(const std::string& bytes, std::size_t offset) {
    return static_cast<int16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                                (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}
int32_t i32At(const std::string& bytes, std::size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{static_cast<uint8_t>(bytes.at(offset + i))} << (8 * i);
    return static_cast<int32_t>(v);
}
float f32At(const std::string& bytes, std::size_t offset) {
    return std::bit_cast<float>(i32At(bytes, offset));
}
double f64At(const std::string& bytes, std::size_t offset) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t{static_cast<uint8_t>(bytes.at(offset + i))} << (8 * i);
    return std::bit_cast<double>(v);
}

// channel counts from 1, unlike in sampleAt. With 4 frames each trace takes 76 + 8 = 84 bytes, so
// channel 3 starts 168 bytes after the first.
std::size_t descripTraceAt(int channel, int64_t frames) {
    return kFirstDescripTrace +
           static_cast<std::size_t>(channel - 1) * (76 + 2 * static_cast<std::size_t>(frames));
}

}  // namespace tvtest
