// orvex --simulated-recorder while it runs, seen from outside: a stop signal ends it the way F6
// does, and a simulator that dies under it is started again before COM1 opens its link.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Position of the first line equal to `line`, -1 when none is.
long indexOf(const std::vector<std::string>& all, const std::string& line) {
    for (size_t k = 0; k < all.size(); ++k)
        if (all[k] == line) return static_cast<long>(k);
    return -1;
}

// orvex started in a directory of its own, TMPDIR there too, so the simulator's directory
// appears beside the run's files; with the simulated recorder unless `options` say otherwise,
// and with the environment's variables as given (ORVEX_COM1 and ORVEX_COM2 unset otherwise).
struct Running {
    fs::path dir;
    pid_t pid = -1;
    int status = -1;

    explicit Running(const std::vector<std::string>& script,
                     std::vector<std::string> options = {"--simulated-recorder"},
                     const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        std::string pattern = (fs::temp_directory_path() / "orvex-running-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        fs::create_directory(dir / "tmp");
        std::ofstream keys(dir / "run.keys");
        for (const std::string& line : script) keys << line << "\n";
        keys.close();
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
            ::unsetenv("ORVEX_COM1");
            ::unsetenv("ORVEX_COM2");
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::FILE* err = std::freopen("stderr.txt", "w", stderr);
            (void)err;
            options.insert(options.begin(), ORVEX_BINARY);
            for (const char* a :
                 {"--keys", "run.keys", "--event-log", "events.log", "--com2", "/dev/null"})
                options.push_back(a);
            std::vector<char*> argv;
            for (std::string& a : options) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Running() {
        if (status == -1 && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
    }

    // The simulator's link once it is there (empty after five seconds without one).
    fs::path link() const {
        for (int i = 0; i < 500; ++i) {
            for (const auto& e : fs::directory_iterator(dir / "tmp")) {
                if (fs::is_symlink(e.path() / "com1")) return e.path() / "com1";
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    // Process ids whose parent is the program.
    std::vector<pid_t> children() const {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = readFile(e.path() / "stat");
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == pid && state != 'Z') out.push_back(std::stoi(name));
        }
        return out;
    }

    // Waits for the end; false when it did not come within `seconds`.
    bool finish(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int s = 0;
            if (::waitpid(pid, &s, WNOHANG) == pid) {
                status = s;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::vector<std::string> events() const { return lines(readFile(dir / "events.log")); }
    std::string errors() const { return readFile(dir / "stderr.txt"); }
    bool simulatorGone() const { return fs::is_empty(dir / "tmp"); }
};

// Each stop signal, at the main menu and inside the live trace: the exit command goes out on
// the closed-and-reopened port, the port is closed, the simulator and its directory go, and
// the status is 0.
TEST(StopSignal, EndsTheProgramAsTheExitCommandDoes) {
    struct Case {
        int signal;
        bool inLiveTrace;
    };
    for (Case c :
         {Case{SIGTERM, false}, Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.inLiveTrace ? " in the trace" : ""));
        std::vector<std::string> script = {"wait 0.3"};
        if (c.inLiveTrace) script.push_back("key F1");
        script.push_back("wait 30");
        Running run(script);
        ASSERT_FALSE(run.link().empty()) << "no simulator link appeared";
        std::this_thread::sleep_for(c.inLiveTrace ? 1500ms : 500ms);
        ::kill(run.pid, c.signal);
        ASSERT_TRUE(run.finish(10)) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors();

        const std::vector<std::string> events = run.events();
        const long stop = indexOf(events, "stop signal " + std::to_string(c.signal));
        const long exitCommand = indexOf(events, "serial send COM1 58");
        ASSERT_GE(stop, 0);
        EXPECT_GT(exitCommand, stop) << "no exit command after the signal";
        if (c.inLiveTrace) {
            EXPECT_GE(indexOf(events, "serial direct COM1 31"), 0);
        }
        EXPECT_EQ(events.back(), "serial close COM1");
        for (const std::string& e : events) EXPECT_EQ(e.find("serial error"), std::string::npos);
        EXPECT_TRUE(run.simulatorGone());
    }
}

// The simulator killed before F1: F1 does not open its dangling link (which another
// program's terminal may take over) but a new simulator, says so, and the trace runs.
// True once process `pid` handles `signal` (its handler is installed).
bool handles(pid_t pid, int signal) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
    return false;
}

// A key script or an event log that is a FIFO waits for its other end; the first stop signal
// meanwhile ends the program, with status 0.
TEST(StopSignal, EndsTheWaitForAFifosOtherEnd) {
    for (const char* option : {"--keys", "--event-log"}) {
        SCOPED_TRACE(option);
        std::string pattern = (fs::temp_directory_path() / "orvex-fifo-XXXXXX").string();
        const fs::path dir = ::mkdtemp(pattern.data());
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            std::FILE* err = std::freopen("stderr.txt", "w", stderr);
            (void)err;
            ::execl(ORVEX_BINARY, ORVEX_BINARY, "--headless", option, "fifo", "--com1", "/dev/null",
                    "--com2", "/dev/null", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!handles(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ::kill(pid, SIGTERM);
        int raw = 0;
        deadline = std::chrono::steady_clock::now() + 10s;
        while (::waitpid(pid, &raw, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (::kill(pid, 0) == 0 && ::waitpid(pid, &raw, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            ADD_FAILURE() << "the stop signal was not honoured";
        } else {
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(dir / "stderr.txt");
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

TEST(SimulatedRecorder, ThatDiedIsStartedAgainForTheNextTrace) {
    Running run({"wait 2", "key F1", "wait 2", "key F4", "wait 0.5", "key F6"});
    const fs::path first = run.link();
    ASSERT_FALSE(first.empty());
    std::vector<pid_t> simulators = run.children();
    ASSERT_EQ(simulators.size(), 1u);
    ::kill(simulators[0], SIGKILL);
    ASSERT_TRUE(run.finish(20));
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_NE(run.errors().find("orvex: the recorder simulator was ended by signal 9; started it "
                                "again"),
              std::string::npos)
        << run.errors();
    const std::vector<std::string> events = run.events();
    const long restarted =
        indexOf(events, "simulator the recorder simulator was ended by signal 9; started it again");
    ASSERT_GE(restarted, 0);
    EXPECT_GT(indexOf(events, "serial direct COM1 31"), restarted);
    for (const std::string& e : events) EXPECT_EQ(e.find("serial error"), std::string::npos) << e;
    EXPECT_TRUE(run.simulatorGone()) << "a simulator's directory was left";
}

// A device error of the trace names what chose the device, and the log tells the line's error
// before the port's close.
TEST(LiveTraceDeviceError, NamesWhatChoseTheDeviceAndLogsInOrder) {
    {
        SCOPED_TRACE("ORVEX_COM1");
        Running run({"key F1", "wait 0.5", "key F6"}, {}, {{"ORVEX_COM1", "/nonexistent/ttyUSB9"}});
        ASSERT_TRUE(run.finish(20));
        EXPECT_GE(indexOf(run.events(),
                          "serial error COM1 cannot open /nonexistent/ttyUSB9: No "
                          "such file or directory (device of ORVEX_COM1)"),
                  0);
        EXPECT_NE(run.errors().find("(the device came from ORVEX_COM1; choose the recorder's "
                                    "device with --com1 or ORVEX_COM1)"),
                  std::string::npos)
            << run.errors();
    }
    {
        SCOPED_TRACE("--simulated-recorder");
        Running run({"wait 0.3", "key F1", "wait 12", "key F6"});
        const fs::path link = run.link();
        ASSERT_FALSE(link.empty());
        // The trace runs once it has asked the recorder for its channel.
        const auto asked = [&] {
            for (const std::string& line : run.events())
                if (line.rfind("serial send COM1", 0) == 0) return true;
            return false;
        };
        for (int i = 0; i < 300 && !asked(); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(asked()) << readFile(run.dir / "events.log");
        std::this_thread::sleep_for(1s);
        std::vector<pid_t> simulators = run.children();
        ASSERT_EQ(simulators.size(), 1u);
        ::kill(simulators[0], SIGKILL);
        ASSERT_TRUE(run.finish(40));
        const std::vector<std::string> events = run.events();
        const std::string error = "serial error COM1 " + link.string() +
                                  ": line hung up (device of --simulated-recorder)";
        const long at = indexOf(events, error);
        ASSERT_GE(at, 0) << readFile(run.dir / "events.log");
        ASSERT_LT(static_cast<size_t>(at + 1), events.size());
        EXPECT_EQ(events[static_cast<size_t>(at + 1)], "serial close COM1");
        EXPECT_NE(
            run.errors().find("(the device is the recorder simulator of --simulated-recorder)"),
            std::string::npos)
            << run.errors();
    }
}

}  // namespace
