// The alarm command run for each event (--on-event CMD).
//
// CMD is split into words the way a shell splits a simple command, but nothing else of a shell
// happens: no variables, no globbing, no redirections, no pipes. Blanks (space, tab, newline)
// separate words; inside '...' every character stands for itself up to the next '; inside
// "..." every character stands for itself except that \" and \\ stand for " and \; outside
// quotes a backslash takes the next character as it is. Quoted parts join the text around
// them: a'b c'd is the one word "ab cd". The first word is the program, looked up in PATH when
// it holds no slash. To run a shell line, say so: --on-event "sh -c 'notify
// \"\$ORVEX_EVENT_START\"'".
//
// The command runs with the program's environment plus the event's variables, standard input
// from /dev/null, standard output and error into a pipe that is read while it runs (so a
// command that prints a lot never stops on a full pipe), in a process group of its own. At
// the time limit the whole group is killed. The first `outputLimit` bytes of its output are
// logged line by line, the rest only counted. Commands run one after the other on the
// runner's own thread; queueHook only adds to a short queue and never waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvex::station {

// Splits `text` into `words`. Returns "" or the message (an unclosed quote, a backslash at the
// end, no words at all).
std::string splitCommand(std::string_view text, std::vector<std::string>& words);

struct HookRun {
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // "NAME=value", replacing variables of that name
    double limitSeconds = 30;
    size_t outputLimit = 4096;  // bytes of output kept
};

struct HookResult {
    bool started = false;
    std::string error;       // why it could not start
    bool timedOut = false;   // killed at the time limit (or at shutdown)
    int exitStatus = -1;     // when it exited
    int signal = 0;          // when a signal ended it
    std::string output;      // the first outputLimit bytes of its standard output and error
    size_t outputBytes = 0;  // every byte it wrote
    double seconds = 0;      // from start to end
};

// Runs the command to its end or its time limit. `killAtMicros` (steady clock microseconds,
// may be null) can bring the limit closer while it runs.
HookResult runHook(const HookRun& run, const std::atomic<int64_t>* killAtMicros = nullptr);

// The log lines that describe a finished run, each beginning "hook for LABEL".
std::vector<std::string> describeHook(const HookResult& result, const std::string& label);

struct HookRunner {
    std::vector<std::string> argv;
    double limitSeconds = 30;
    size_t outputLimit = 4096;
    size_t queueLimit = 16;  // events waiting for their command; more are skipped (logged)
    std::function<void(const std::string&)> log;

    std::mutex mutex;
    std::condition_variable wake;
    struct Job {
        std::vector<std::string> environment;
        std::string label;
    };
    std::deque<Job> queue;
    bool stopping = false;
    std::atomic<int64_t> killAtMicros{INT64_MAX};
    std::thread thread;

    HookRunner() = default;
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;
    ~HookRunner();  // stops as stopHookRunner(0) does
};

std::unique_ptr<HookRunner> startHookRunner(std::vector<std::string> argv, double limitSeconds,
                                            std::function<void(const std::string&)> log);

// Queues a run with these variables; false (nothing queued) when the queue is full.
bool queueHook(HookRunner& runner, std::vector<std::string> environment, std::string label);

// Skips the runs not yet started and gives a running command at most `graceSeconds` more.
void stopHookRunner(HookRunner& runner, double graceSeconds);

}  // namespace orvex::station
