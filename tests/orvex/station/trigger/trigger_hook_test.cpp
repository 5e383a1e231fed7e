// The alarm command: how --on-event is split, what the command gets, and that a command that
// fails, hangs or prints a lot is dealt with on its own thread while the trigger goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/common/utc_time.h"
#include "station/trigger/alarm_command.h"
#include "station/trigger/trigger.h"
#include "trigger_test_series.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex::station;
using namespace trigger_test;

// Drives the split, run and describe steps of a hook with real sh processes, then the whole way
// from fed samples through the hook's queue to the log. The direct tests build a HookRun and judge
// the HookResult it gives. The last test feeds a trigger and reads what its log callback
// collected, behind a mutex since lines also come from the hook's thread. Time limits are taken on
// the steady clock, so setting the system clock cannot upset them. Process checks read /proc, so a
// Linux system is needed.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Folder {
    fs::path dir;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "hook-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string of our own.
        dir = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        // The overload with an error code is used because a destructor must not throw.
        fs::remove_all(dir, ec);
    }
};

// A process that has ended may wait as a zombie until whoever adopted it reaps it.
bool running(pid_t pid) {
    // The line reads like "123 (sleep) S 1 ...". A process that is gone has no such file, the text
    // stays empty and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces and ")", so the last ")" is sought; the state
    // letter stands two places after it.
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

HookRun shell(const std::string& script, double limit = 10) {
    HookRun run;
    // The script stays one argument, so sh does the quoting and expanding and splitCommand has no
    // part in it.
    run.argv = {"sh", "-c", script};
    run.limitSeconds = limit;
    return run;
}

TEST(TriggerHook, CommandIsSplitIntoWordsWithoutAShell) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    for (const Case& c : {
             Case{"notify --to ops", {"notify", "--to", "ops"}},
             Case{"  a \t b\n", {"a", "b"}},
             Case{"'a b' c", {"a b", "c"}},
             Case{R"("say \"hi\" \\ \$x")", {R"(say "hi" \ \$x)"}},
             Case{"a'b c'd", {"ab cd"}},
             Case{R"(a\ b \'c)", {"a b", "'c"}},
             Case{"x '' y", {"x", "", "y"}},
             Case{"$HOME * ; | > f", {"$HOME", "*", ";", "|", ">", "f"}},
         }) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words;
        EXPECT_EQ(splitCommand(c.text, words), "");
        EXPECT_EQ(words, c.words);
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    for (const Bad& b :
         {Bad{"notify 'ops", "a ' is not closed"}, Bad{"notify \"ops", "a \" is not closed"},
          Bad{"notify ops\\", "a backslash ends the command"}, Bad{" \t ", "no command"}}) {
        SCOPED_TRACE(b.text);
        // A word is put in beforehand to show that a refused command leaves the caller's list as
        // it was.
        std::vector<std::string> words = {"kept"};
        EXPECT_EQ(splitCommand(b.text, words), b.message);
        EXPECT_EQ(words, std::vector<std::string>{"kept"});
    }
}

TEST(TriggerHook, CommandGetsTheEventAndNothingElseOfOurs) {
    ::setenv("ORVEX_EVENT_STREAM", "stale", 1);
    ::setenv("HOOK_TEST_KEPT", "yes", 1);
    int ours = ::open("/dev/null", O_RDONLY);  // inheritable, yet not passed on
    // With 0, 1 and 2 taken, the new descriptor is 3 or more; a lower one could not be told from
    // the command's own standard streams below.
    ASSERT_GE(ours, 3);
    // cat ends only if standard input is at its end, otherwise the run would last until its limit.
    // $$ stays the pid of the outer shell even inside the pipeline, so ls lists the descriptors
    // the shell was given.
    HookRun run = shell(
        "echo \"$ORVEX_EVENT_START|$ORVEX_EVENT_STREAM|$HOOK_TEST_KEPT\"; cat; "
        "ls /proc/$$/fd | tr '\\n' ' '; echo; echo oops >&2; exit 3");
    // ORVEX_EVENT_STREAM is also set to "stale" in our own environment, so the first line shows
    // that the run's value wins while other variables are handed down.
    run.environment = {"ORVEX_EVENT_START=2026-12-24T12:00:00.000000Z",
                       "ORVEX_EVENT_STREAM=XX_ORVX__EHZ"};
    HookResult r = runHook(run);
    ::close(ours);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.timedOut);
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.output.size();) {
        size_t end = r.output.find('\n', at);
        lines.push_back(r.output.substr(at, end - at));
        at = end + 1;
    }
    // Three lines also mean that cat added none, so standard input was empty.
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[0], "2026-12-24T12:00:00.000000Z|XX_ORVX__EHZ|yes");
    // Standard input, output and error, and the descriptor ls itself reads.
    EXPECT_EQ(lines[1].find(" " + std::to_string(ours) + " "), std::string::npos) << lines[1];
    // rfind from position 0 is a test for a prefix; what follows is the descriptor of ls, whose
    // number is left open.
    EXPECT_EQ(lines[1].rfind("0 1 2 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "oops");
    // The time taken differs from run to run, so the comparison stops before it.
    EXPECT_EQ(describeHook(r, "E").back().rfind("hook for E failed: exit status 3 after ", 0), 0u);

    // A program that cannot be executed is told apart from one that fails: started is false and
    // the system's reason is in the log line.
    HookRun missing;
    missing.argv = {"/nonexistent/alarm"};
    r = runHook(missing);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(describeHook(r, "E"),
              std::vector<std::string>{
                  "hook for E could not start: /nonexistent/alarm: No such file or directory"});
    ::unsetenv("ORVEX_EVENT_STREAM");
    ::unsetenv("HOOK_TEST_KEPT");
}

// orvex ignores SIGPIPE, so that a peer that goes away cannot end it; the command still gets
// the signal at its default, so that "producer | head" in it ends as in a shell.
TEST(TriggerHook, CommandGetsSigpipeAtItsDefaultThoughTheProgramIgnoresIt) {
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec, while a handler would be reset, so runHook has
    // to restore the default itself.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    HookResult r = runHook(shell("sh -c 'yes | head -n 1'; grep '^SigIgn:' /proc/self/status"));
    ::sigaction(SIGPIPE, &previous, nullptr);
    // The old disposition is put back before this check, since a failing ASSERT returns at once
    // and would leave SIGPIPE ignored for later tests.
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.timedOut) << r.output;
    const size_t colon = r.output.find("SigIgn:");
    ASSERT_NE(colon, std::string::npos) << r.output;
    // Were SIGPIPE ignored, yes would get a write error and complain on standard error, which is
    // part of the output, so more than "y" would stand here.
    EXPECT_EQ(r.output.substr(0, colon), "y\n");
    // "SigIgn:" is 7 characters long and a hexadecimal mask follows; signal n has bit n - 1, so
    // SIGPIPE, 13 on Linux, is 0x1000.
    const unsigned long long ignored = std::stoull(r.output.substr(colon + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.output;
}

TEST(TriggerHook, HangingCommandIsKilledWithWhatItStarted) {
    Folder f;
    const fs::path pidFile = f.dir / "pid";
    auto start = std::chrono::steady_clock::now();
    // The shell writes down the pid of its background sleep and then hangs in a second one, so at
    // 0.5 s there are both a command and a child to end.
    HookResult r = runHook(shell("sleep 60 & echo $! > " + pidFile.string() + "; sleep 60", 0.5));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(since(start), 2.0);
    EXPECT_GE(r.seconds, 0.5);
    EXPECT_NE(describeHook(r, "E").back().find("killed after"), std::string::npos);
    // The command's own child went with it.
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    // child is still 0 if the file was not written, and then there would be no process to look
    // for.
    ASSERT_GT(child, 0);
    bool gone = false;
    // A killed process takes a moment to go, so it is looked for up to 100 times, 20 ms apart,
    // about 2 s in all.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !running(child);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "pid " << child << " still runs";
}

TEST(TriggerHook, ChattyCommandIsReadToItsEndButLoggedBounded) {
    struct Case {
        const char* script;
        double limit;
        bool timedOut;
    };
    // The first command ends by itself after 200000 lines of 17 bytes, newline included, 3400000
    // in all; the second never ends and has to be stopped at 1 s.
    for (const Case& c : {Case{"yes 'a line of output' | head -n 200000", 20, false},
                          Case{"yes 'a line of output'", 1, true}}) {
        SCOPED_TRACE(c.script);
        auto start = std::chrono::steady_clock::now();
        HookResult r = runHook(shell(c.script, c.limit));
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_LT(since(start), c.limit + 1);
        // 4096 bytes are kept while outputBytes counts on: reading must not stop there, or the
        // command would block on a full pipe.
        EXPECT_EQ(r.output.size(), 4096u);
        if (!c.timedOut) {
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(r.outputBytes, 200000u * 17);
        } else {
            EXPECT_GT(r.outputBytes, 1000000u);
        }
        std::vector<std::string> lines = describeHook(r, "E");
        size_t logged = 0;
        for (const std::string& l : lines) logged += l.size();
        // The prefix "hook for E said: " adds to what was kept, hence twice 4096 as the bound.
        EXPECT_LT(logged, 2 * 4096u);
        // The last line tells how the run ended, the one before it what was left out: 3400000 -
        // 4096 = 3395904 bytes in the first case.
        EXPECT_NE(lines[lines.size() - 2].find(std::to_string(r.outputBytes - 4096) +
                                               " more bytes of output not shown"),
                  std::string::npos);
        EXPECT_EQ(lines[0], "hook for E said: a line of output");
    }
}

TEST(TriggerHook, TriggerGoesOnWhateverTheCommandDoes) {
    Folder f;
    TriggerOptions o;
    ASSERT_EQ(parseTriggerOption("0.5,5,4,1.5,0.5", o), "");
    o.folder = f.dir.string();
    // The command prints one line and then sleeps far past its limit of 0.5 s, so each run ends by
    // being killed.
    o.onEvent = "sh -c 'echo \"start $ORVEX_EVENT_START ratio $ORVEX_EVENT_PEAK_RATIO\"; sleep 30'";
    o.hookSeconds = 0.5;
    std::vector<int32_t> x = noise(2400, 50);
    for (size_t at : {300, 700, 1100, 1500}) addBurst(x, at, at + 40, 1000);
    // 0.5 s and 5 s at 20 samples a second are the windows of 10 and 100 samples; the same
    // thresholds as in the option give one event per burst.
    const std::vector<TriggerEvent> expected =
        definitionEvents(definitionRatios(asDoubles(x), 10, 100), asDoubles(x), 4, 1.5, 0.5, 20);
    ASSERT_EQ(expected.size(), 4u);

    std::mutex mutex;
    std::vector<std::string> logged;
    std::string error;
    testing::internal::CaptureStderr();
    std::unique_ptr<Trigger> t = startTrigger(
        o,
        [&](const std::string& line) {
            std::lock_guard lock(mutex);
            logged.push_back(line);
        },
        error);
    ASSERT_TRUE(t) << error;
    t->hook->queueLimit = 1;  // one waiting behind the one that runs; more are skipped
    double slowest = 0;
    // The start of the block after the one in which the first event ends: an end at sample 347
    // gives 347 / 20 * 20 + 20 = 360.
    const size_t firstEnded = size_t((expected[0].endMicros - kStart) / 50000) / 20 * 20 + 20;
    for (size_t at = 0; at < x.size(); at += 20) {
        if (at == firstEnded) {
            // The first command has been taken up before the next event comes.
            auto wait = std::chrono::steady_clock::now();
            // If the first command were still queued, the second event would find the one place
            // taken and three would be skipped, not two. The lock is let go on each pass so that
            // the hook's thread can take the command.
            while (since(wait) < 5) {
                std::lock_guard lock(t->hook->mutex);
                if (t->hook->queue.empty()) break;
            }
        }
        std::vector<int32_t> part(x.begin() + at, x.begin() + at + 20);
        auto start = std::chrono::steady_clock::now();
        feedTrigger(*t, block(part, kStart + int64_t(at) * 50000, 20));
        slowest = std::max(slowest, since(start));
    }
    // Every event is in the file at once, whatever the commands are doing (each of which
    // takes 0.5 s before it is killed).
    EXPECT_LT(slowest, 0.4);
    std::ifstream csv(f.dir / "events.csv");
    size_t rows = 0;
    for (std::string l; std::getline(csv, l);) ++rows;
    EXPECT_EQ(rows, 1 + expected.size());

    // The first command runs and is killed, the second waits its turn, the others are skipped.
    auto wait = std::chrono::steady_clock::now();
    auto count = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::count_if(logged.begin(), logged.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    };
    while (count("killed after") < 2 && since(wait) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(count("killed after"), 2);
    EXPECT_EQ(count("too many commands waiting"), 2);
    const std::string label = "hook for XX_ORVX__EHZ at " + isoTime(expected[0].startMicros);
    // The search text ends before the ratio's value; the start time shows that the event reached
    // the command's environment.
    EXPECT_EQ(count(label + " said: start " + isoTime(expected[0].startMicros) + " ratio "), 1);

    // Stopping does not wait out a hanging command.
    std::vector<int32_t> more = noise(400, 50, 3);
    addBurst(more, 200, 240, 1000);
    for (size_t at = 0; at < more.size(); at += 20) {
        std::vector<int32_t> part(more.begin() + at, more.begin() + at + 20);
        // The first block opens a new segment 200 s after the start, so the long window fills
        // again, 100 samples, before the burst at sample 200.
        feedTrigger(*t, block(part, kStart + 200'000'000 + int64_t(at) * 50000, 20, at == 0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto stop = std::chrono::steady_clock::now();
    stopTrigger(*t, 0.2);
    EXPECT_LT(since(stop), 1.0);
    // There is no waiting here: the killed command must have been logged by the time stopTrigger
    // returns.
    EXPECT_EQ(count("killed after"), 3);
    testing::internal::GetCapturedStderr();
}

}  // namespace
