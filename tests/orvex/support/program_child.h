// A program run by a test in a child process, its standard output and error in files, waited
// for with a time limit and killed if the test ends first.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing_support {

// A child process with its standard output and error in files of `dir`.
struct Child {
    pid_t pid = -1;
    std::optional<int> status;  // exit status once reaped (128 + signal when killed)

    Child(const std::filesystem::path& dir, const std::string& name,
          const std::vector<std::string>& args) {
        pid = ::fork();
        if (pid == 0) {
            ::chdir(dir.c_str());
            int out = ::open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!status) {
            ::kill(pid, SIGKILL);
            wait(std::chrono::seconds(10));
        }
    }
    bool wait(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!status) {
            int s = 0;
            pid_t r = ::waitpid(pid, &s, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                break;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void signal(int number) const { ::kill(pid, number); }
};

}  // namespace orvex::testing_support
