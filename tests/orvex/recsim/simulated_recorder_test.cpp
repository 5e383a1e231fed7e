// orvex --simulated-recorder: the recorder simulator beside the program is COM1 for the run,
// the live trace shows its signal, and neither the simulator nor its link outlives the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvex_run.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvex::testing_support::OrvexRun;
using orvex::testing_support::runOrvex;

// TMPDIR pointed at a directory of the test's own for as long as it lives.
struct PrivateTemp {
    fs::path dir;
    std::string saved;
    // Tells an unset TMPDIR from one set to an empty string, so the destructor can unset the
    // variable again instead of leaving it empty.
    bool hadSaved = false;
    PrivateTemp() {
        dir = orvex::testing_support::makeTempDirectory("simrec-test");
        if (const char* t = std::getenv("TMPDIR")) {
            // Copied into a string because the setenv below may invalidate the pointer getenv
            // returned.
            saved = t;
            hadSaved = true;
        }
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    // The variable belongs to the whole test process and child programs inherit it, so it is put
    // back before the directory it names is removed.
    ~PrivateTemp() {
        if (hadSaved) {
            ::setenv("TMPDIR", saved.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // What the simulator's side made here: everything but the test runs' own directories.
    std::vector<std::string> simulatorLeftovers() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            // rfind with position 0 can match just at the start of the name, so this is a prefix
            // test.
            if (name.rfind("orvex-run-", 0) != 0) left.push_back(name);
        }
        return left;
    }
};

// Compares whole lines: "serial send COM1 58" is not found in a line that goes on with further
// bytes.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SimulatedRecorder, IsCom1ForTheRunAndGoesAwayWithTheProgram) {
    PrivateTemp temp;
    OrvexRun run = runOrvex({"wait 0.3", "key F6"}, {"--simulated-recorder"});
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> events = run.events();
    EXPECT_TRUE(contains(events, "serial send COM1 0D 52 54 0D"));
    EXPECT_TRUE(contains(events, "serial send COM1 58"));
    // Searches within the line, since an error's text varies after these two words.
    for (const std::string& e : events) EXPECT_EQ(e.find("serial error"), std::string::npos) << e;
    EXPECT_EQ(run.sent(1), "") << "--com1's device was used instead of the simulator";
    EXPECT_TRUE(temp.simulatorLeftovers().empty());
}

TEST(SimulatedRecorder, TheLiveTraceShowsItsSignal) {
    PrivateTemp temp;
    OrvexRun run =
        runOrvex({"wait 0.3", "key F1", "wait 4", "shot live.png", "key F4", "wait 0.5", "key F6"},
                 {"--simulated-recorder"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(contains(run.events(), "serial direct COM1 31"));
    orvex::testing_support::Shot shot = run.shot("live.png");
    // An empty picture ends the test here, before any pixel is read.
    ASSERT_GT(shot.width, 0);
    // Rows of the trace's grey in the oldest part of the window (still zeros) and in the newest
    // (about three seconds of channel 1's sine).
    auto rowsOfTrace = [&](int x0, int x1) {
        // With no grey pixel in the columns these values stay, and the result is negative: -481
        // for a height of 480. A missing trace therefore fails both checks below, while a flat
        // line on one row gives 0.
        int top = shot.height, bottom = -1;
        for (int x = x0; x < x1; ++x) {
            for (int y = 0; y < shot.height; ++y) {
                if (shot.at(x, y) == 0xAAAAAA) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return bottom - top;
    };
    EXPECT_EQ(rowsOfTrace(120, 300), 0) << "the start of the window is not flat";
    // A difference of 4 means the grey pixels reach over at least five rows.
    EXPECT_GE(rowsOfTrace(480, 630), 4) << "no signal at the newest end";
    EXPECT_TRUE(temp.simulatorLeftovers().empty());
}

// recsim on a link of the test's own, with a ramp: the recording of the live trace is one
// contiguous run of the words recsim sent, whole words from the boundary found after a pause.
TEST(SimulatedRecorder, RecordingHoldsAContiguousRunOfTheSentWords) {
    PrivateTemp temp;
    fs::path link = temp.dir / "rec";
    fs::path sentPath = temp.dir / "sent.raw";
    // The shell puts recsim in the background and writes its process id to a file, so system()
    // returns at once with the status of echo. A 0 therefore does not show that recsim started;
    // the wait for the link does.
    std::string command = std::string(RECSIM_BINARY) + " --link " + link.string() +
                          " --signal 1=ramp:-5000 --sent " + sentPath.string() +
                          " --duration 60 > " + (temp.dir / "recsim.out").string() +
                          " & echo $! > " + (temp.dir / "recsim.pid").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Up to about five seconds. The program must not be given the link before recsim has made it.
    for (int i = 0; i < 500 && !fs::is_symlink(link); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::is_symlink(link));
    // The two F5 keys stand 3.5 seconds apart and bound the recording; the two seconds before them
    // let the trace run first.
    OrvexRun run = runOrvex({"wait 0.3", "key F1", "wait 2", "key F5", "wait 3.5", "key F5",
                             "wait 1.5", "key Enter", "wait 0.5", "key F6"},
                            {"--com1", link.string()});
    // Serves just as a reader here: with its directory set to the test's own, file() finds what
    // recsim and the shell wrote there.
    orvex::testing_support::OrvexRun files;
    files.directory = temp.dir;
    // The shell ended the number with a newline, at which stoi stops.
    std::string pid = files.file("recsim.pid");
    ::kill(std::stoi(pid), SIGTERM);
    // The link's removal is the sign that recsim is ending, so its file of sent words is read
    // after this wait. symlink_status looks at the link itself; a plain exists() would follow it
    // and report a dangling link as gone.
    for (int i = 0; i < 300 && fs::exists(fs::symlink_status(link)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Checked after recsim has been told to stop, so a failed run does not leave it behind.
    ASSERT_EQ(run.status, 0) << run.errors;

    std::string sent = files.file("sent.raw");
    std::string captured = run.file("DATA.TMP");
    // About three and a half seconds at 200 samples a second, whole updates of 200 words.
    ASSERT_GE(captured.size(), 2u * 600);
    // An update of 200 two-byte words is 400 bytes. 3.5 seconds give about 700 words, or three
    // whole updates and a part, hence the lower limit of 1200 bytes above.
    EXPECT_EQ(captured.size() % 400, 0u);
    // The first 16 words locate the recording in the sent stream. The search goes byte by byte and
    // could match at an odd offset, which the check of at % 2 catches.
    size_t at = sent.find(captured.substr(0, 32));
    ASSERT_NE(at, std::string::npos) << "the recording is not made of the sent words";
    EXPECT_EQ(at % 2, 0u) << "the recording is off the word boundary";
    // substr stops at the end of the sent bytes, so a recording that runs past them compares
    // unequal too.
    EXPECT_EQ(sent.substr(at, captured.size()), captured) << "words lost or changed";
}

// SIGKILL leaves the program no chance to clean up, so the link can go away just by the
// simulator's own doing.
TEST(SimulatedRecorder, EndsWhenTheProgramIsKilled) {
    PrivateTemp temp;
    fs::path keys = temp.dir / "long.keys";
    // The script's wait outlasts the search for the link, so the program is still running when it
    // is killed.
    std::system(("echo 'wait 30' > " + keys.string()).c_str());
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ORVEX_BINARY, ORVEX_BINARY, "--simulated-recorder", "--keys", keys.c_str(),
                "--com2", "/dev/null", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The simulator's directory has a name the test does not know, so each subdirectory is tried
    // for a com1 link. Returns an empty path while there is none.
    auto findLink = [&]() -> fs::path {
        for (const auto& e : fs::directory_iterator(temp.dir)) {
            fs::path link = e.path() / "com1";
            if (e.is_directory() && fs::is_symlink(link)) return link;
        }
        return {};
    };
    fs::path link;
    for (int i = 0; i < 500 && link.empty(); ++i) {
        link = findLink();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(link.empty()) << "no simulator link appeared";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    bool gone = false;
    // Allows about three seconds, since the simulator ends some time after the program and not
    // together with it.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = !fs::exists(fs::symlink_status(link));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the simulator outlived the program";
}

// The window's close (SDL's quit event, which SIGTERM also raises) runs the exit sequence:
// the recorder gets "X", then the simulator is stopped and its directory removed.
TEST(SimulatedRecorder, GoesAwayWhenTheWindowIsClosed) {
    if (std::system("command -v Xvfb > /dev/null && command -v xdotool > /dev/null") != 0) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    PrivateTemp temp;
    // Xvfb picks a free display itself and writes its number to this pipe, so the test needs no
    // fixed number that might be in use.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        // The write end stays open across exec, and Xvfb is told its descriptor number.
        std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // Read byte by byte up to the newline: "99" and a newline give 99, used below as display :99.
    // The parent has closed its write end, so if Xvfb dies the read meets the end of the pipe and
    // the name stays empty.
    std::string display;
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(ready[0]);
    // Stops and reaps the server on every return from here on, including a failed assertion, which
    // is why it stands before the check of the display.
    struct ServerStop {
        pid_t pid;
        ~ServerStop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stopServer{server};
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    fs::path log = temp.dir / "events.log";
    pid_t orvex = ::fork();
    if (orvex == 0) {
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The X and GL client libraries keep memory past the end; that is not ours to report.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(ORVEX_BINARY, ORVEX_BINARY, "--simulated-recorder", "--event-log", log.c_str(),
                "--com2", "/dev/null", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // With --sync xdotool waits for the window to appear; timeout turns a window that does not
    // come within 20 seconds into a nonzero status.
    std::string find =
        "DISPLAY=:" + display + " timeout 20 xdotool search --sync --name '^ORVEX$' > /dev/null";
    // Without a window the program is killed outright, so that waitpid below cannot block on it.
    // The assertion waits until the child is reaped.
    bool windowUp = std::system(find.c_str()) == 0;
    ::kill(orvex, windowUp ? SIGTERM : SIGKILL);
    int status = 0;
    ::waitpid(orvex, &status, 0);
    ASSERT_TRUE(windowUp) << "no ORVEX window";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    orvex::testing_support::OrvexRun files;
    files.directory = temp.dir;
    std::string events = files.file("events.log");
    EXPECT_NE(events.find("serial send COM1 58"), std::string::npos) << events;
    EXPECT_EQ(events.find("serial error"), std::string::npos) << events;
    // The log is the test's own file in the same directory; an exact comparison shows that nothing
    // else remains.
    EXPECT_TRUE(temp.simulatorLeftovers() == std::vector<std::string>{"events.log"});
}

TEST(SimulatedRecorder, WithoutTheSimulatorBesideItTheProgramSaysSo) {
    PrivateTemp temp;
    fs::path lonely = temp.dir / "bin" / "orvex";
    fs::create_directories(lonely.parent_path());
    // The copy keeps the executable permission and stands in a directory without recsim.
    fs::copy_file(ORVEX_BINARY, lonely);
    std::string command =
        lonely.string() + " --simulated-recorder --headless 2> " + (temp.dir / "err").string();
    int status = std::system(command.c_str());
    // system() returns a wait status, from which the exit code has to be extracted.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    orvex::testing_support::OrvexRun files;
    files.directory = temp.dir;
    std::string err = files.file("err");
    EXPECT_NE(err.find("no recorder simulator at " + (lonely.parent_path() / "recsim").string()),
              std::string::npos)
        << err;
    // The test made bin and err itself; whatever is left after taking them out came from the
    // program.
    std::vector<std::string> left = temp.simulatorLeftovers();
    left.erase(std::remove(left.begin(), left.end(), "bin"), left.end());
    left.erase(std::remove(left.begin(), left.end(), "err"), left.end());
    // The message is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
