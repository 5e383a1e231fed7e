/*
 * Runs the recorder simulator as a child process, with its link in a temporary directory made for
 * that one start. startSimulatedRecorder makes the directory, forks and waits for a first line
 * that names the link; once the directory exists, its failure paths go through
 * stopSimulatedRecorder, which undoes whatever was done so far. keepSimulatedRecorder checks the
 * child without blocking and combines the two for a restart. The pid, directory and link in
 * SimulatedRecorder record what there is to undo, while the arguments stay for the next start.
 */
#include "simulated_recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "station/trigger/alarm_command.h"

namespace orvex {

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr double kStopTimeoutSeconds = 2.0;

std::string recsimBesideUs(std::string& error) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "cannot find the program's own path: " + ec.message();
        return {};
    }
    std::filesystem::path recsim = self.parent_path() / "recsim";
    if (::access(recsim.c_str(), X_OK) != 0) {
        error = "no recorder simulator at " + recsim.string() + ": " + std::strerror(errno);
        return {};
    }
    return recsim.string();
}

std::string temporaryBase() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// Waits for the child's first line; false at end of file or after the time-out.
bool readBanner(int fd, std::string& line) {
    // One deadline covers the whole line, so output that trickles in byte by byte cannot stretch
    // the wait past five seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c = 0;
        // After poll reports data, a read of one byte does not block, and the loop can stop
        // exactly at the newline.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes when the child exits early, for instance with 127 after a failed exec;
        // this works because the caller has closed its own write end.
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

}  // namespace

std::string simulatorArguments(std::string_view text, std::vector<std::string>& words) {
    words.clear();
    if (text.find_first_not_of(" \t\n") == std::string_view::npos) return "";
    // Split into a local vector first, so that `words` stays empty when the text is refused.
    std::vector<std::string> split;
    if (std::string error = station::splitCommand(text, split); !error.empty()) return error;
    for (const std::string& word : split)
        if (word == "--link" || word.rfind("--link=", 0) == 0)
            return "--link is orvex's to give: the simulator's link is made for COM1";
    words = std::move(split);
    return "";
}

bool startSimulatedRecorder(SimulatedRecorder& r, std::string& error) {
    std::string program = recsimBesideUs(error);
    if (program.empty()) return false;
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable string.
    std::string pattern = temporaryBase() + "/orvex-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error =
            "cannot make a temporary directory in " + temporaryBase() + ": " + std::strerror(errno);
        return false;
    }
    r.directory = pattern;
    r.link = r.directory + "/com1";

    int out[2];
    // Both ends close on exec; the copy that dup2 puts on standard output does not inherit the
    // flag, so it alone reaches recsim.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot start the recorder simulator: ") + std::strerror(errno);
        stopSimulatedRecorder(r);
        return false;
    }
    std::vector<std::string> args = {program, "--link", r.link};
    args.insert(args.end(), r.arguments.begin(), r.arguments.end());
    // These pointers lead into the strings of `args`, which must not change until the exec.
    // Building them before the fork leaves the child with system calls only.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The simulator goes when we go, however we go.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal will come; the changed
        // parent pid shows that case.
        if (::getppid() != parent) ::_exit(1);
        // A Ctrl+C at the terminal is for orvex, which stops the simulator after its exit
        // command went out.
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        error = std::string("cannot start the recorder simulator: ") + std::strerror(errno);
        stopSimulatedRecorder(r);
        return false;
    }
    // Stored before the banner is awaited, so that the failure path below can stop and reap the
    // child.
    r.pid = pid;
    std::string banner;
    // recsim tells its link and terminal once the link is there ("LINK -> /dev/pts/N");
    // anything else (its help, for arguments that ask for it) is no start.
    bool started = readBanner(out[0], banner) && banner.rfind(r.link + " -> ", 0) == 0;
    ::close(out[0]);
    if (!started) {
        error = "the recorder simulator " + program + " did not start" +
                (r.arguments.empty() ? "" : " (with --simulated-recorder-args)");
        stopSimulatedRecorder(r);
        return false;
    }
    return true;
}

bool keepSimulatedRecorder(SimulatedRecorder& r, std::string& note, std::string& error) {
    note.clear();
    if (r.pid <= 0) {
        error = "the recorder simulator is not running";
        return false;
    }
    int status = 0;
    pid_t done = ::waitpid(r.pid, &status, WNOHANG);
    // 0 means the child is still running; an interrupted call tells nothing, so it counts as
    // running until the next check.
    if (done == 0 || (done < 0 && errno == EINTR)) return true;
    // The pid must be cleared before stopSimulatedRecorder runs, since the system may give a
    // reaped number to another process, which would then get the signal.
    r.pid = -1;  // reaped (or not ours any more): nothing left to stop
    if (done > 0) {
        if (WIFSIGNALED(status))
            note = "the recorder simulator was ended by signal " + std::to_string(WTERMSIG(status));
        else
            note =
                "the recorder simulator ended with status " + std::to_string(WEXITSTATUS(status));
    } else {
        note = "the recorder simulator is gone";
    }
    stopSimulatedRecorder(r);
    std::string reason;
    if (!startSimulatedRecorder(r, reason)) {
        error = note + " and could not be started again: " + reason;
        return false;
    }
    note += "; started it again";
    return true;
}

void stopSimulatedRecorder(SimulatedRecorder& r) {
    if (r.pid > 0) {
        ::kill(r.pid, SIGTERM);
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(kStopTimeoutSeconds);
        bool reaped = false;
        while (!reaped && std::chrono::steady_clock::now() < deadline) {
            pid_t done = ::waitpid(r.pid, nullptr, WNOHANG);
            // An error other than EINTR, such as ECHILD, means there is no child left to wait for,
            // so it counts as reaped and SIGKILL is not sent.
            if (done == r.pid || (done < 0 && errno != EINTR)) {
                reaped = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!reaped) {
            ::kill(r.pid, SIGKILL);
            ::waitpid(r.pid, nullptr, 0);
        }
        r.pid = -1;
    }
    if (!r.directory.empty()) {
        std::error_code ec;
        // The link goes first because remove deletes a directory only when it is empty.
        std::filesystem::remove(r.link, ec);  // only if the simulator could not remove it
        std::filesystem::remove(r.directory, ec);
        r.directory.clear();
        r.link.clear();
    }
}

}  // namespace orvex
