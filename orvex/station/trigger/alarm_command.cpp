/*
 * Runs external commands one at a time on a worker thread, with a time limit and a cap on the
 * output kept, and turns each result into log lines. startHookRunner fills the runner before its
 * thread starts; queueHook then hands jobs over under the mutex. runJobs takes one job, releases
 * the mutex, calls runHook and logs what describeHook makes of the result. stopHookRunner sets the
 * stop flag and an earlier kill time, which a runHook in progress picks up through an atomic, and
 * then joins the thread.
 */
#include "station/trigger/alarm_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace orvex::station {

namespace {

// Steady time, so that setting the host's wall clock neither shortens nor lengthens a command's
// limit. killAtMicros is compared with this clock and must be set from it.
int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    // Setting fd to -1 lets runHook close the writer early while the destructor still runs later
    // and finds nothing to close.
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The environment of the command: ours without the variables `added` sets, then `added`.
std::vector<std::string> commandEnvironment(const std::vector<std::string>& added) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        // The whole name must match: against "PATH=/x" the name "PA" agrees for two characters but
        // is followed by 'T', not '=', so that entry stays. The size test comes first so that
        // a[name.size()] exists.
        bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) {
            return a.size() > name.size() && a.compare(0, name.size(), name) == 0 &&
                   a[name.size()] == '=';
        });
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

// The pointers refer to the strings' own storage, so `texts` must outlive them unchanged. The null
// at the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Output lines as they may go into a log: control characters shown as '?'.
std::string printable(std::string_view line) {
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass through instead of
    // comparing as negative and turning into '?'.
    for (unsigned char c : line) out += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : char(c);
    return out;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

void runJobs(HookRunner& runner) {
    while (true) {
        HookRunner::Job job;
        {
            // Held only while a job is taken, so queueHook never has to wait for a running
            // command.
            std::unique_lock lock(runner.mutex);
            runner.wake.wait(lock, [&] { return runner.stopping || !runner.queue.empty(); });
            // Tested before the queue, so a stop drops the waiting jobs instead of working through
            // them first.
            if (runner.stopping) {
                size_t skipped = runner.queue.size();
                runner.queue.clear();
                lock.unlock();
                if (skipped > 0 && runner.log) {
                    runner.log("hook skipped for " + std::to_string(skipped) +
                               " event(s) at the end of the run");
                }
                return;
            }
            job = std::move(runner.queue.front());
            runner.queue.pop_front();
        }
        HookRun run;
        run.argv = runner.argv;
        run.environment = std::move(job.environment);
        run.limitSeconds = runner.limitSeconds;
        run.outputLimit = runner.outputLimit;
        HookResult result = runHook(run, &runner.killAtMicros);
        if (runner.log) {
            for (const std::string& line : describeHook(result, job.label)) runner.log(line);
        }
    }
}

}  // namespace

std::string splitCommand(std::string_view text, std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::string word;
    // Tells an empty quoted word from no word at all: a '' b gives three words, the second of them
    // empty.
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i == text.size()) return "a backslash ends the command";
            word += text[i];
        } else if (c == '\'') {
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return "a ' is not closed";
            word += text.substr(i + 1, close - i - 1);
            // The loop's own ++i then steps past the closing quote.
            i = close;
        } else if (c == '"') {
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    closed = true;
                    break;
                }
                // Skips the backslash so that the character after it is added below. Before
                // anything else the backslash itself is added: "a\n" keeps all three characters.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    ++i;
                }
                word += text[i];
            }
            if (!closed) return "a \" is not closed";
        } else {
            word += c;
        }
    }
    if (inWord) out.push_back(word);
    if (out.empty()) return "no command";
    // Reached only on success; after a refusal the caller's `words` is as it was.
    words = std::move(out);
    return "";
}

HookResult runHook(const HookRun& run, const std::atomic<int64_t>* killAtMicros) {
    HookResult result;
    if (run.argv.empty()) {
        result.error = "no command";
        return result;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of programs that another thread may start meanwhile. The
    // copies made as 1 and 2 do not carry the flag, so the command keeps those.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = std::string("no pipe: ") + std::strerror(errno);
        return result;
    }
    Descriptor reader(fds[0]);
    Descriptor writer(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added: both copies of the pipe's end must exist
    // before the descriptors from 3 up are closed.
    posix_spawn_file_actions_adddup2(&actions, writer.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, writer.fd, 2);
    // Nothing else of ours (serial line, sockets, files) goes to the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group numbered like the child's pid, which is what lets kill(-pid) reach
    // the command's own children as well.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // An ignored signal stays ignored across exec, so without this reset the command would inherit
    // whatever this process ignores, SIGPIPE for instance.
    for (int s :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ}) {
        sigaddset(&signals, s);
    }
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::vector<std::string> argv = run.argv;
    std::vector<std::string> env = commandEnvironment(run.environment);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);
    const int64_t started = steadyMicros();
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(),
                            envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copy of the write end has to go before reading starts: while it is open, read never
    // reports the end of the output.
    writer.reset();
    // posix_spawnp returns the error number itself; errno is not what describes the failure.
    if (rc != 0) {
        result.error = argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    ::fcntl(reader.fd, F_SETFL, ::fcntl(reader.fd, F_GETFL) | O_NONBLOCK);

    const int64_t limit = started + static_cast<int64_t>(run.limitSeconds * 1e6);
    // After the command has ended, output still on its way (from a child it left behind that
    // holds the pipe) is waited for this long, then the pipe is let go.
    constexpr int64_t kAfterExitMicros = 200000;
    bool endOfOutput = false;
    bool reaped = false;
    int status = 0;
    int64_t reapedAt = 0;
    while (true) {
        int64_t now = steadyMicros();
        if (!reaped) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno == ECHILD)) {
                reaped = true;
                reapedAt = now;
                if (w < 0) status = 0;
            }
        }
        // Both the exit and the end of output are awaited, but the latter only for a while: if the
        // command exits at 1.0 s and a background child keeps the pipe open, the loop ends at
        // about 1.2 s.
        if (reaped && (endOfOutput || now - reapedAt >= kAfterExitMicros)) break;
        int64_t deadline = limit;
        // Loaded anew on each pass, since stopHookRunner may lower it at any moment while the
        // command runs.
        if (killAtMicros != nullptr) deadline = std::min(deadline, killAtMicros->load());
        if (!reaped && now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // After SIGKILL the wait may block; it collects the child so that no zombie stays
            // behind.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            reaped = true;
            break;
        }
        // At most 100 ms, so that an exit or a lowered killAtMicros is noticed without an event on
        // the pipe. Rounding up to milliseconds below turns 1 µs left into 1 ms rather than a poll
        // that returns at once.
        int64_t wait = std::clamp<int64_t>(std::min(deadline, now + 100000) - now, 0, 100000);
        // A pipe at its end is reported ready at once, so polling it again would spin; this only
        // sleeps until the next look at the child.
        if (endOfOutput) {
            ::poll(nullptr, 0, static_cast<int>((wait + 999) / 1000));
            continue;
        }
        pollfd p{reader.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>((wait + 999) / 1000)) <= 0) continue;
        char buffer[16384];
        while (true) {
            ssize_t n = ::read(reader.fd, buffer, sizeof buffer);
            if (n > 0) {
                // With a limit of 4096 and 4000 bytes held, a read of 500 keeps 96 and counts 500,
                // and describeHook reports 404 bytes not shown. The inner min keeps the
                // subtraction from wrapping below zero.
                size_t room = run.outputLimit - std::min(run.outputLimit, result.output.size());
                result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
                result.outputBytes += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) endOfOutput = true;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    result.seconds = static_cast<double>(steadyMicros() - started) / 1e6;
    // A killed command keeps exitStatus -1 and signal 0, so describeHook must test timedOut before
    // either of them.
    if (!result.timedOut) {
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

std::vector<std::string> describeHook(const HookResult& result, const std::string& label) {
    const std::string head = "hook for " + label;
    if (!result.started) return {head + " could not start: " + result.error};
    std::vector<std::string> lines;
    std::string_view out = result.output;
    // A newline at the very end adds no empty line, but blank lines in between are logged:
    // "a\n\nb" gives three lines.
    while (!out.empty()) {
        size_t end = out.find('\n');
        lines.push_back(head + " said: " + printable(out.substr(0, end)));
        if (end == std::string_view::npos) break;
        out.remove_prefix(end + 1);
    }
    if (result.outputBytes > result.output.size()) {
        lines.push_back(head + ": " + std::to_string(result.outputBytes - result.output.size()) +
                        " more bytes of output not shown");
    }
    if (result.timedOut) {
        lines.push_back(head + " killed after " + seconds(result.seconds) + ": too slow");
    } else if (result.signal != 0) {
        lines.push_back(head + " failed: ended by signal " + std::to_string(result.signal) +
                        " after " + seconds(result.seconds));
    } else if (result.exitStatus != 0) {
        lines.push_back(head + " failed: exit status " + std::to_string(result.exitStatus) +
                        " after " + seconds(result.seconds));
    } else {
        lines.push_back(head + " done in " + seconds(result.seconds));
    }
    return lines;
}

HookRunner::~HookRunner() {
    stopHookRunner(*this, 0);
}

std::unique_ptr<HookRunner> startHookRunner(std::vector<std::string> argv, double limitSeconds,
                                            std::function<void(const std::string&)> log) {
    auto runner = std::make_unique<HookRunner>();
    runner->argv = std::move(argv);
    runner->limitSeconds = limitSeconds;
    runner->log = std::move(log);
    // The thread holds a plain pointer, which stays valid because the runner's destructor joins
    // the thread before the members go.
    HookRunner* r = runner.get();
    runner->thread = std::thread([r] { runJobs(*r); });
    return runner;
}

bool queueHook(HookRunner& runner, std::vector<std::string> environment, std::string label) {
    {
        std::lock_guard lock(runner.mutex);
        // The limit counts waiting jobs only; the one being run has already left the queue. A
        // runner that is stopping refuses as well.
        if (runner.stopping || runner.queue.size() >= runner.queueLimit) return false;
        runner.queue.push_back({std::move(environment), std::move(label)});
    }
    runner.wake.notify_one();
    return true;
}

void stopHookRunner(HookRunner& runner, double graceSeconds) {
    {
        std::lock_guard lock(runner.mutex);
        // Only the first call sets the kill time, so the destructor's call with 0 does not cut
        // short a grace period given earlier.
        if (!runner.stopping) {
            runner.stopping = true;
            runner.killAtMicros = steadyMicros() + static_cast<int64_t>(graceSeconds * 1e6);
        }
    }
    runner.wake.notify_all();
    // Not joinable when no thread was started or an earlier call has joined it.
    if (runner.thread.joinable()) runner.thread.join();
}

}  // namespace orvex::station
