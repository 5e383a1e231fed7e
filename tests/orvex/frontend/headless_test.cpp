// The key script and its waiting rules, checked on the probe program.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>

#include "child_run.h"
#include "frontend/headless_backend.h"
#include "platform/input.h"
#include "probe_run.h"

namespace pc {
namespace {

using Lines = std::vector<std::string>;

// The poll between the two reads tells the cases apart: with both keys on one line, b (98 48) is
// already queued after a is read; on separate lines the queue is still empty, and b arrives only
// at the next wait.
TEST(HeadlessScript, KeysOnOneLineAreTypeAheadAndSeparateLinesComeOneWaitAtATime) {
    struct {
        const char* script;
        Lines expected;
    } cases[] = {
        {"key a b\n", {"key 97 30", "poll 98 48 0 0 0", "done"}},
        {"key a\nkey b\n", {"key 97 30", "poll 0 0 0 0 0", "key 98 48", "done"}},
    };
    for (const auto& c : cases) {
        test::ProbeRun run;
        Lines steps{"keys", "1", "poll"};
        // Only the two-line script needs a second read to fetch b.
        if (std::string(c.script).find("key b") != std::string::npos) {
            steps.insert(steps.end(), {"keys", "1"});
        }
        run.run(c.script, steps);
        // Status 7 comes with "done", when the probe has finished its own steps; a run ended by
        // its script gives 0 and no "done".
        EXPECT_EQ(run.status, 7) << c.script;
        EXPECT_EQ(run.log(), c.expected) << c.script;
    }
}

TEST(HeadlessScript, TheProgramEndsWhenItWaitsAfterTheLastLine) {
    struct {
        const char* script;
        Lines steps;
        Lines expected;
    } cases[] = {
        {"key x\n", {"keys", "2"}, {"key 120 45"}},
        {"", {"keys", "1"}, {}},
        {"quit\nkey x\n", {"keys", "1"}, {}},
        {"key x\n", {"keys", "1", "sleep", "5"}, {"key 120 45"}},  // a wait with a deadline too
    };
    for (const auto& c : cases) {
        test::ProbeRun run;
        run.run(c.script, c.steps);
        EXPECT_EQ(run.status, 0) << c.script;
        EXPECT_EQ(run.log(), c.expected) << c.script;
        // The last case sleeps for 5 s, so a time under 3 s shows that the script's end cut the
        // sleep short.
        EXPECT_LT(run.seconds, 3.0) << c.script;
    }
}

TEST(HeadlessScript, WithoutAScriptTheFirstWaitEnds) {
    test::ProbeRun run;
    std::ofstream(run.dir.file("events.log"));
    // The child is started by hand here so that no script is passed at all.
    pid_t pid = fork();
    if (pid == 0) {
        // The relative log name resolves in the run's directory, where run.log() looks for it.
        if (chdir(run.dir.path.c_str()) != 0) _exit(120);
        execl(ORVEX_PROBE, ORVEX_PROBE, "--event-log", "events.log", "poll", "keys", "1",
              static_cast<char*>(nullptr));
        // Reached only if execl fails; 120 and 121 tell a failed chdir from a failed exec, and
        // _exit skips the test process's own exit handlers.
        _exit(121);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    // Polling does not wait, so it is logged; the read after it is the first wait and ends the
    // program.
    EXPECT_EQ(run.log(), (Lines{"poll 0 0 0 0 0"}));
}

TEST(HeadlessScript, WaitLetsTheProgramRunAndSleepsWithoutSpinning) {
    test::ProbeRun run;
    // the probe's own 0.3 s deadline passes inside the script's 1 s pause
    run.run("wait 1\nkey z\n", {"sleep", "0.3", "keys", "1"});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.log(), (Lines{"slept", "key 122 44", "done"}));
    EXPECT_GE(run.seconds, 1.0);
    EXPECT_LT(run.seconds, 4.0);
    // Over a second of elapsed time with under 0.3 s of processor time rules out a busy loop.
    EXPECT_LT(run.cpuSeconds, 0.3);
}

TEST(HeadlessScript, TypeMouseAndClicks) {
    test::ProbeRun run;
    run.run("type Hi  x\nkey Enter\nmouse 700 50\nclick left\nclick left\nclick right\n",
            {"line", "20", "wait", "mousepos", "wait", "wait", "wait", "poll"});
    EXPECT_EQ(run.status, 7);
    // Both spaces in the typed text survive, column 700 is held to 639, and the poll counts two
    // left clicks and one right.
    EXPECT_EQ(run.log(), (Lines{"line [Hi  x]", "mouse 639 50", "poll 0 0 2 0 1", "done"}));
}

TEST(HeadlessScript, TextAndAttributeDumpsOfTheTextScreen) {
    test::ProbeRun run;
    run.run("key a b\ntext t.txt\nattrs a.txt\n", {"keys", "2", "forever"});
    EXPECT_EQ(run.status, 0);
    std::string text = run.read("t.txt");
    std::string attrs = run.read("a.txt");
    // Each row is 80 characters and a newline; in the attribute dump each cell takes two hex
    // digits, hence 161.
    ASSERT_EQ(text.size(), 25u * 81u);
    EXPECT_EQ(text.substr(0, 81), "ab" + std::string(78, ' ') + "\n");
    ASSERT_EQ(attrs.size(), 25u * 161u);
    // Only the two echoed keys have attribute 1E; untouched cells have 07.
    EXPECT_EQ(attrs.substr(0, 10), "1E1E070707");
    for (int r = 1; r < 25; ++r) {
        std::string row = attrs.substr(r * 161, 160);
        for (size_t i = 0; i < row.size(); i += 2) ASSERT_EQ(row.substr(i, 2), "07") << r;
    }
}

TEST(HeadlessScript, GraphicsDumpsUseTheTextGridAndHaveNoAttributes) {
    test::ProbeRun run;
    run.run("text g.txt\nattrs g.attrs\nshot g.png\n", {"graphics", "forever"});
    EXPECT_EQ(run.status, 0);
    std::string text = run.read("g.txt");
    ASSERT_EQ(text.size(), 25u * 81u);
    // Offset 81 is the start of the second row.
    EXPECT_EQ(text.substr(81, 81), "  GRAPHICS" + std::string(70, ' ') + "\n");
    EXPECT_EQ(text.substr(0, 81), std::string(80, ' ') + "\n");
    // Existence is checked separately, to tell an empty dump from one never written.
    EXPECT_TRUE(std::filesystem::exists(run.dir.file("g.attrs")));
    EXPECT_EQ(run.read("g.attrs"), "");
    EXPECT_NE(run.read("stderr.txt").find("no attributes"), std::string::npos);
    EXPECT_EQ(run.read("g.png").substr(1, 3), "PNG");
}

TEST(HeadlessScript, BadScriptLineIsReportedWithItsNumber) {
    test::ProbeRun run;
    run.run("key F1\n\nclick twice\n", {"keys", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.read("stderr.txt").find("line 3"), std::string::npos) << run.read("stderr.txt");
    EXPECT_EQ(run.log(), Lines{});
}

TEST(HeadlessScript, AWaitWithANotANumberDeadlineWaitsForTheScript) {
    test::TempDir dir;
    std::ofstream(dir.file("script.txt")) << "wait 0.2\nkey a\n";
    auto result = test::runInChild(10.0, [&] {
        Machine m;
        initMachine(m, Adapter::Vga, "", "");
        std::string error;
        auto backend = makeHeadlessBackend(m, dir.file("script.txt"), error);
        if (!backend) return false;
        // Comparisons with NaN are false, so the wait has to last until the script's key arrives
        // after 0.2 s.
        waitForEventUntil(m, std::nan(""));
        return m.keyboard.size() == 1 && m.keyboard.front().ascii == 'a';
    });
    EXPECT_EQ(result, test::ChildResult::Passed);
}

}  // namespace
}  // namespace pc
