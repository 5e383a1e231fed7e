// A run ended from outside: a console whose reader has gone, and signals. Nothing is left of
// the files being written, and every earlier file stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support.h"

namespace tvtest {
namespace {

Recorder withStation(const std::string& station, int64_t frames) {
    Recorder recorder;
    recorder.lines[7] = station;
    recorder.frames = frames;
    return recorder;
}

bool hasHiddenEntry(const fs::path& dir) {
    for (const std::string& name : entriesOf(dir))
        if (name.starts_with('.')) return true;
    return false;
}

// True when process `pid` holds a file in `dir` open for writing: an output being written.
bool writingIn(pid_t pid, const fs::path& dir) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || !target.string().starts_with(dir.string() + "/")) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("flags:") && (std::stoul(line.substr(6), nullptr, 8) & 3) != 0)
                return true;
        }
    }
    return false;
}

TEST(Signals, AConsoleWhoseReaderHasGoneStopsNoConversion) {
    // `torval /D /M 'f*.wvm' | head -c0`: forty files give more console text than a stream
    // buffer holds, so it is written while the files convert.
    ScratchDir dir;
    fs::create_directory(dir.path / "ref");
    for (int i = 0; i < 40; ++i)
        writeFile(dir.path / ("f" + std::to_string(10 + i) + ".wvm"),
                  recorderBytes(withStation("S" + std::to_string(i), 50 + i)));
    ASSERT_EQ(runTorval({"-Oref", "/M", "f*.wvm"}, dir.path).exitCode, 0);

    RunOptions options;
    options.outputToGonePipe = true;
    RunResult r = runTorvalWith({"/D", "/M", "f*.wvm"}, dir.path, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "WARNING: Some console lines could not be written to standard output\n");
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".wvm";
        EXPECT_TRUE(readFile(dir.path / ("s" + name)) == readFile(dir.path / "ref" / name)) << name;
        EXPECT_TRUE(readFile(dir.path / ("s" + name + ".mseed")) ==
                    readFile(dir.path / "ref" / (name + ".mseed")))
            << name;
    }
    EXPECT_FALSE(hasHiddenEntry(dir.path));
}

TEST(Signals, ASignalThatEndsTheRunLeavesTheEarlierPairAndNothingElse) {
    // Each signal comes while the outputs of an 18 MB recording are being written. The run
    // ends on it; the names hold the earlier run's pair (or, should the signal have come as
    // the files went into place, the new pair: never one of each).
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir.path / "c", recorderBytes(withStation("OLD", 10)));
    ASSERT_EQ(runTorval({"/M", "c"}, dir.path).exitCode, 0);
    const std::string oldSuds = readFile(dir.path / "sc");
    const std::string oldMseed = readFile(dir.path / "sc.mseed");
    writeFile(logs.path / "c", recorderBytes(withStation("NEW", 3000000)));
    ASSERT_EQ(runTorval({"/M", "c"}, logs.path).exitCode, 0);
    const std::string newSuds = readFile(logs.path / "sc");
    const std::string newMseed = readFile(logs.path / "sc.mseed");
    fs::rename(logs.path / "c", dir.path / "c");
    const std::vector<std::string> before = entriesOf(dir.path);

    int endedBySignal = 0;
    for (int signal : {SIGQUIT, SIGUSR1, SIGALRM, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid = startTorval({"/M", "c"}, dir.path, logs.path / "log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int raw = 0;
        bool ended = false;
        while (!writingIn(pid, dir.path) && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, signal);
        const int status =
            ended ? (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)) : waitFor(pid);
        if (status == 128 + signal) ++endedBySignal;
        const std::string suds = readFile(dir.path / "sc");
        const std::string mseed = readFile(dir.path / "sc.mseed");
        const bool old = suds == oldSuds && mseed == oldMseed;
        const bool whole = suds == newSuds && mseed == newMseed;
        EXPECT_TRUE(old || whole) << "status " << status;
        EXPECT_EQ(entriesOf(dir.path), before);
        if (whole) {
            writeFile(dir.path / "sc", oldSuds);
            writeFile(dir.path / "sc.mseed", oldMseed);
        }
    }
    // The conversion takes far longer than finding it at work: the signals came in time.
    EXPECT_GE(endedBySignal, 3);
}

}  // namespace
}  // namespace tvtest
