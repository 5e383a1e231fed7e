// Runs the probe program on the headless screen in a temporary directory of its own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace pc::test {

using orvex::testing_support::TempDir;

// Call start and then finish, or run for both. Between the two the probe is alive under pid and
// its files may be incomplete; status and the times are set by finish alone.
struct ProbeRun {
    TempDir dir;
    int status = -1;        // exit status, -1 when it did not exit normally
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user + system time of the probe
    pid_t pid = -1;

    std::string read(const std::string& name) const {
        std::ifstream in(dir.file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::stringstream s(read("events.log"));
        for (std::string line; std::getline(s, line);) lines.push_back(line);
        return lines;
    }

    // Starts the probe with the script and steps; `finish` waits for it.
    void start(const std::string& script, const std::vector<std::string>& steps,
               const std::vector<std::string>& options = {}) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the fork.
        std::ofstream(dir.file("script.txt")) << script;
        std::vector<std::string> args{ORVEX_PROBE, "--keys", "script.txt", "--event-log",
                                      "events.log"};
        // Options go before the steps on the probe's command line.
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), steps.begin(), steps.end());
        // Taken before the fork, so seconds includes starting the process.
        began = std::chrono::steady_clock::now();
        pid = fork();
        if (pid == 0) {
            // Status 120 means the directory could not be entered, 121 that execv failed. If
            // stderr.txt cannot be opened, the probe still runs with the inherited standard error.
            if (chdir(dir.path.c_str()) != 0) _exit(120);
            int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(121);
        }
    }
    void finish() {
        int raw = 0;
        rusage usage{};
        // Blocks until the probe ends, with no time limit. Unlike getrusage for children, wait4
        // reports the usage of this one child, so other runs do not add to it. It needs the pid
        // from start, since -1 would wait for any child.
        wait4(pid, &raw, 0, &usage);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // User time of 1 s and 250000 µs plus system time of 0 s and 50000 µs gives 1.3.
        cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec * 1e-6;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    void run(const std::string& script, const std::vector<std::string>& steps,
             const std::vector<std::string>& options = {}) {
        start(script, steps, options);
        finish();
    }

  private:
    std::chrono::steady_clock::time_point began;
};

}  // namespace pc::test
