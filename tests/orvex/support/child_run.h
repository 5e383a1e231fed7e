// Runs a piece of a test in a child process with a time limit, so that a call that hangs
// fails the test instead of stopping the whole run.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace pc::test {

enum class ChildResult { Passed, Failed, TimedOut };

inline std::ostream& operator<<(std::ostream& out, ChildResult r) {
    return out << (r == ChildResult::Passed   ? "passed"
                   : r == ChildResult::Failed ? "failed"
                                              : "timed out");
}

// `body` runs in the child; Passed when it returns true within `seconds`.
inline ChildResult runInChild(double seconds, const std::function<bool()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    if (pid < 0) return ChildResult::Failed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return ChildResult::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? ChildResult::Passed : ChildResult::Failed;
}

}  // namespace pc::test
