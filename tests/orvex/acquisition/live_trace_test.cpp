// The live trace's sizes, range, refusals and screen texts, and whole runs of the trace
// against a recorder played on a pseudo-terminal.
#include "acquisition/live_trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "acquisition/live_trace_screen.h"
#include "platform/clock.h"
#include "test_recorder.h"
#include "trace_harness.h"

namespace orvex {
namespace {

using testing_support::RecorderPlan;
using testing_support::TestRecorder;
using testing_support::TraceRun;
using Outcome = LiveTraceResult::Outcome;

TEST(TraceSizes, FollowTheSettings) {
    struct Case {
        int sr, W, u, setSize;
        long blockSpan, windowSpan, oldSpan, updatesForBlock, updatesForWindow, ringLength;
    };
    const Case cases[] = {
        {200, 10, 1, 2048, 200, 2000, 1800, 12, 11, 2400},
        {200, 10, 3, 2048, 600, 2000, 1400, 5, 4, 3000},
        {200, 10, 1, 8192, 200, 2000, 1800, 43, 11, 8600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W " << c.W << " u " << c.u << " set " << c.setSize);
        TraceSizes s = computeTraceSizes(c.sr, c.W, c.u, c.setSize);
        EXPECT_EQ(s.blockSpan, c.blockSpan);
        EXPECT_EQ(s.windowSpan, c.windowSpan);
        EXPECT_EQ(s.oldSpan, c.oldSpan);
        EXPECT_EQ(s.updatesForBlock, c.updatesForBlock);
        EXPECT_EQ(s.updatesForWindow, c.updatesForWindow);
        EXPECT_EQ(s.ringLength, c.ringLength);
    }
}

TEST(TraceRange, HalvesWithEachGainStep) {
    struct Case {
        int gain, offset, bitFormat;
        long yBottom, yTop, centre;
    };
    const Case cases[] = {
        {0, 500, 16, -32768, 32767, 0},  // full range, the offset unused
        {0, 500, 12, -2048, 2048, 0},
        {3, 100, 16, -4196, 3996, -100},
        {1, 0, 16, -16384, 16384, 0},
        {14, 0, 16, -2, 2, 0},  // the top step: a half range of 2 counts
        {10, -7, 12, -(2 - 7), 2 + 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "g " << c.gain << " off " << c.offset << " b " << c.bitFormat);
        TraceRange r = computeTraceRange(c.gain, c.offset, c.bitFormat);
        EXPECT_EQ(r.yBottom, c.yBottom);
        EXPECT_EQ(r.yTop, c.yTop);
        EXPECT_EQ(r.centre, c.centre);
    }
}

TEST(TraceRefusal, OnlySettingsTheTraceCannotShow) {
    struct Case {
        int sr, W, u, setSize, gain;
        bool refused;
        const char* message;  // the one-line message that refuses them
    };
    const char* const kNotLonger = "LIVE TRACE NEEDS A DISPLAY WINDOW LONGER THAN THE UPDATE TIME.";
    const char* const kSixteenBits =
        "WINDOW OR UPDATE TOO LONG FOR THIS SAMPLE RATE (16-BIT SIZES).";
    const char* const kReceiveBuffer = "UPDATE BLOCK LARGER THAN THE 19,200-BYTE RECEIVE BUFFER.";
    const Case cases[] = {
        {200, 10, 1, 2048, 0, false, ""},
        {480, 20, 20, 2048, 0, true, kNotLonger},  // window not longer than the update
        {200, 10, 11, 2048, 0, true, kNotLonger},
        {1, 2, 1, 64, 0, false, ""},  // two samples across the window
        {1, 1, 0, 64, 0, true, "LIVE TRACE NEEDS AN UPDATE TIME OF AT LEAST 1 SECOND."},
        {0, 10, 1, 2048, 0, true, "LIVE TRACE NEEDS A SAMPLE RATE ABOVE 0."},
        {400, 100, 1, 2048, 0, true, kSixteenBits},  // 40,000 samples across: beyond 16 bits
        // Blocks of 9,600 words, but a ring of 38,400 words: the 16-bit rule refuses first.
        {9600, 3, 1, 2048, 0, true, kSixteenBits},
        {4800, 3, 2, 2048, 0, false, ""},  // 19,200 bytes per block: just fits
        // A ring of 28,800 words fits 16 bits; 19,200 bytes per block fill the receive buffer
        // and two bytes more overrun it.
        {9600, 2, 1, 2048, 0, false, ""},
        {9601, 2, 1, 2048, 0, true, kReceiveBuffer},
        {200, 10, 1, 8193, 0, true, "LIVE TRACE NEEDS A SET SIZE OF 1 TO 8192."},
        {200, 10, 1, 2048, 17, true, "DISPLAY GAIN TOO HIGH FOR THE BIT FORMAT."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sr " << c.sr << " W " << c.W << " u " << c.u);
        EXPECT_EQ(!liveTraceRefusal(c.sr, c.W, c.u, c.setSize, c.gain, 0, 16).empty(), c.refused);
        EXPECT_EQ(liveTraceRefusal(c.sr, c.W, c.u, c.setSize, c.gain, 0, 16), c.message);
    }
}

TEST(TraceScreenTexts, LabelsLegendAndTicks) {
    EXPECT_EQ(valueLabel(32767), "      32767");
    EXPECT_EQ(valueLabel(-32768), "     -32768");
    EXPECT_EQ(kiloField(2), "   2K  ");
    EXPECT_EQ(kiloField(12345), "%12345K  ");
    EXPECT_EQ(windowLegend(10, 1), "DISPLAY WINDOW IS 10 SECONDS, UPDATING EVERY 1 SECOND(S).");
    EXPECT_EQ(timeTickPixels(10),
              (std::vector<int>{96, 150, 204, 258, 312, 366, 420, 474, 528, 582, 639}));
    EXPECT_EQ(timeTickPixels(7), (std::vector<int>{96, 174, 252, 330, 408, 486, 564, 639}));
    EXPECT_EQ(timeTickPixels(1), (std::vector<int>{96, 639}));
}

// The nonzero words of a capture, oldest first.
std::vector<int16_t> capturedWords(const std::vector<int16_t>& block, int setSize) {
    std::vector<int16_t> words;
    for (int k = 1; k <= setSize; ++k)
        if (block[k] != 0) words.push_back(block[k]);
    return words;
}

// Every block the trace reads is one burst of the recorder. After a channel digit the first
// burst (after the settle time) is the stream in which the pause is found, and the second one
// is the first block read.
TEST(LiveTraceRun, CaptureHoldsTheNewestWordsWithZerosBeforeAShortRun) {
    struct Case {
        const char* name;
        int windowSeconds, setSize;
        bool startMidWord;
        int endAtBurst;   // the key comes while this burst arrives
        const char* key;  // a key name, or "click" for the left button
    };
    const Case cases[] = {
        {"two updates", 10, 2048, false, 3, "Esc"},
        {"the ring has wrapped", 2, 256, false, 9, "F4"},
        {"the first burst starts mid-word", 10, 2048, true, 3, "click"},
        {"Enter", 10, 2048, false, 4, "Enter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderPlan plan;
        plan.startMidWord = c.startMidWord;
        TestRecorder recorder(plan);
        TraceRun t(recorder.path());
        t.s.windowSeconds = static_cast<int16_t>(c.windowSeconds);
        t.s.setSize = static_cast<int16_t>(c.setSize);
        t.display.mousePresent = true;
        auto due = [&] { return recorder.bursts() >= c.endAtBurst; };
        if (std::string(c.key) == "click")
            t.backend.when(due, [](pc::Machine& m) { pc::mousePressed(m, pc::kLeftButton); });
        else
            t.backend.keysWhen(due, {c.key});
        LiveTraceResult r = t.run();
        ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
        EXPECT_EQ(t.s.setSize, c.setSize);

        // Words 1 to 200 came in burst 1: the first read is 201.
        const long received = (c.endAtBurst - 1) * 200L;
        const long newest = c.endAtBurst * 200L;
        for (int k = c.setSize; k >= 1; --k) {
            const long back = c.setSize - k;
            const int expected = back < received ? static_cast<int>(newest - back) : 0;
            ASSERT_EQ(t.block[k], expected) << "position " << k;
        }
        EXPECT_EQ(recorder.received(), "1");
    }
}

TEST(LiveTraceRun, NotRespondingPromptBeepsAtOtherKeysAndTakesANewChannel) {
    RecorderPlan plan;
    plan.silentChannels = {1};
    plan.replyThenSilent = true;  // a short answer within the settle time, then nothing
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    std::string prompt;
    t.backend.when([&] { return t.cells(41, 10, 1) == "C"; },
                   [&](pc::Machine& m) {
                       prompt = t.cells(41, 10, 46);
                       // A wrong key beeps and drops the keys typed after it.
                       pc::pushKey(m, pc::keyForCharacter('4'));
                       pc::pushKey(m, pc::keyForCharacter('3'));
                   });
    t.backend.keysWhen([&] { return t.backend.beeps == 1; }, {"2"});
    t.backend.keysWhen([&] { return recorder.digits() == 2 && recorder.bursts() >= 4; }, {"Enter"});
    LiveTraceResult r = t.run();
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    EXPECT_EQ(prompt, "CHANNEL NOT RESPONDING. ENTER NEW CHANNEL --> ");
    EXPECT_EQ(t.backend.beeps, 1);
    EXPECT_EQ(t.s.channel, 2);
    EXPECT_EQ(recorder.received(), "12");
    EXPECT_EQ(t.cells(43, 10, 9), "CHANNEL 2");
    EXPECT_EQ(t.cells(43, 10, 9, false), "CHANNEL 2");
    // The prompt and the digit typed after it were blanked on the page they were on.
    for (bool shown : {true, false}) {
        const std::string line = t.cells(41, 10, 47, shown);
        EXPECT_EQ(line.find_first_not_of(std::string(" \0", 2)), std::string::npos) << shown;
    }
    EXPECT_EQ(t.block[2048], 800);  // channel 2's fourth burst ends with word 800
}

// A stream that already runs when the digit is sent and never pauses shows nowhere where its
// words begin: the channel does not respond as it should.
TEST(LiveTraceRun, StreamWithoutPauseIsNotRespondingAndEscEndsWithoutBlock) {
    RecorderPlan plan;
    plan.noPause = true;
    plan.linePace = true;
    plan.streamBeforeDigit = true;
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    const double start = pc::elapsedSeconds();
    double promptAfter = 0;
    t.backend.when([&] { return t.cells(41, 10, 1) == "C"; },
                   [&](pc::Machine& m) {
                       promptAfter = pc::elapsedSeconds() - start;
                       pc::pushKey(m, *pc::keyByName("Esc"));
                   });
    LiveTraceResult r = t.run();
    EXPECT_EQ(r.outcome, Outcome::NoBlock);
    EXPECT_EQ(t.s.setSize, 0);
    EXPECT_GT(promptAfter, 5.0);
    EXPECT_LT(promptAfter, 15.0);
    EXPECT_FALSE(pc::serialIsOpen(t.m, 1));
}

// A recorder that fills the line pauses only before its first burst: a stream that began after
// the silence following the digit starts with a whole word, and is read from there once no
// pause has come.
TEST(LiveTraceRun, AStreamThatNeverPausesAfterItsStartIsReadFromItsFirstWord) {
    RecorderPlan plan;
    plan.noPause = true;
    plan.linePace = true;
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    t.backend.keysWhen([&] { return t.handed.size() >= 3; }, {"Enter"});
    LiveTraceResult r = t.run(true);
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    ASSERT_GE(t.handed.size(), 3u);
    EXPECT_TRUE(t.handed[0].restart);
    EXPECT_EQ(t.handed[0].firstWord, 0u);
    ASSERT_FALSE(t.handed[0].bursts.empty());
    EXPECT_EQ(t.handed[0].bursts[0].firstWord, 0u);
    for (const auto& h : t.handed) {
        for (size_t k = 0; k < h.words.size(); ++k)
            ASSERT_EQ(h.words[k], static_cast<int16_t>(1 + h.firstWord + k)) << k;
    }
    EXPECT_EQ(t.block[t.s.setSize], t.handed.back().words.back());
}

TEST(LiveTraceRun, EscWhileSynchronisingEndsWithoutBlock) {
    RecorderPlan plan;
    plan.silentChannels = {1};
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    t.backend.keysWhen([&] { return recorder.digits() == 1; }, {"Esc"});
    LiveTraceResult r = t.run();
    EXPECT_EQ(r.outcome, Outcome::NoBlock);
    EXPECT_EQ(t.s.setSize, 0);
    EXPECT_LT(pc::elapsedSeconds() - t.backend.origin, 4.0);
}

TEST(LiveTraceRun, ChannelKeySendsTheDigitAndStartsAnEmptyRing) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    t.backend.keysWhen([&] { return recorder.bursts() >= 4; }, {"3"});
    t.backend.keysWhen([&] { return recorder.digits() == 2 && recorder.bursts() >= 4; }, {"Enter"});
    LiveTraceResult r = t.run();
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    EXPECT_EQ(recorder.received(), "13");
    EXPECT_EQ(t.s.channel, 3);
    // Three blocks of channel 3 after the burst of its pause; nothing of channel 1.
    const int first = recorder.firstWordsAfterDigits().at(1) + 200;
    for (int k = 1; k <= 1448; ++k) ASSERT_EQ(t.block[k], 0) << k;
    for (int k = 0; k < 600; ++k) ASSERT_EQ(t.block[1449 + k], first + k) << k;
}

// Every burst begins with a whole word, so after a lost byte the word boundary is found again
// at the next burst. Where in its burst the byte went missing cannot be told, so the words of
// that burst not yet read are dropped, whether its first, a middle or its last byte was lost;
// the stream index counts them.
TEST(LiveTraceRun, ALostByteCostsItsBurstAndTheWordsGoOnFromTheNext) {
    struct Case {
        const char* name;
        long dropByteAt;  // counted from 0: the fifth burst, words 801 to 1000, is bytes 1600 to
                          // 1999
    };
    const Case cases[] = {
        {"the burst's first byte", 1600}, {"a middle byte", 1701}, {"its last byte", 1999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderPlan plan;
        plan.linePace = true;
        plan.burstInterval = 0.8;
        plan.dropByteAt = c.dropByteAt;
        TestRecorder recorder(plan);
        TraceRun t(recorder.path());
        t.logEvents();
        t.backend.keysWhen([&] { return recorder.bursts() >= 8; }, {"Enter"});
        LiveTraceResult r = t.run(true);
        ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;

        // The word with stream index 0 began a burst before the damaged one; every word handed
        // out is that word's value plus its index.
        ASSERT_GE(t.handed.size(), 3u);
        const int base = t.handed[0].words[0];
        ASSERT_LE(base, 601) << "the word boundary was found after the lost byte";
        ASSERT_EQ((base - 1) % 200, 0);
        int losses = 0;
        for (size_t b = 0; b < t.handed.size(); ++b) {
            const auto& h = t.handed[b];
            EXPECT_EQ(h.restart, b == 0) << "block " << b;
            for (size_t k = 0; k < h.words.size(); ++k)
                ASSERT_EQ(h.words[k], static_cast<int16_t>(base + h.firstWord + k))
                    << "block " << b << " word " << k;
            if (h.wordLost) {
                ++losses;
                EXPECT_EQ(h.firstWord, static_cast<uint64_t>(1001 - base));
            } else if (b > 0) {
                EXPECT_EQ(h.firstWord, t.handed[b - 1].firstWord + t.handed[b - 1].words.size());
            }
        }
        EXPECT_EQ(losses, 1);

        // The screen's words: up to 800, then from 1001 on.
        const std::vector<int16_t> shown = capturedWords(t.block, t.s.setSize);
        ASSERT_GE(shown.size(), 800u - base + 201);
        for (size_t k = 0; k < shown.size(); ++k) {
            const int word = base + static_cast<int>(k);
            ASSERT_EQ(shown[k], static_cast<int16_t>(word <= 800 ? word : word + 200)) << k;
        }

        const std::string lost = "live trace lost words " + std::to_string(801 - base) + " to " +
                                 std::to_string(1000 - base) + ": a burst of odd length";
        const std::vector<std::string> log = t.events();
        EXPECT_NE(std::find_if(log.begin(), log.end(),
                               [&](const std::string& line) { return line.rfind(lost, 0) == 0; }),
                  log.end())
            << lost;
    }
}

// recsim on a link of its own, with its --truth file beside it.
struct Recsim {
    testing_support::TempDir dir;
    std::string link = (dir.path / "com1").string();
    pid_t pid = -1;
    explicit Recsim(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {RECSIM_BINARY, "--link", link, "--truth", (dir.path / "truth").string()});
        int out[2];
        if (::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(out[0]);
    }
    ~Recsim() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The UTC microseconds of word 0 and the clock's ppm.
    std::pair<int64_t, double> truth() const {
        std::ifstream in(dir.path / "truth");
        long long micros = 0;
        double ppm = 0;
        in >> micros >> ppm;
        return {micros, ppm};
    }
};

// What the sink is told of each burst against recsim's schedule: word k is sampled at k / 200
// s of the recorder's clock after word 0 (--truth), and its burst's first byte leaves at the
// end of the burst's second on that clock, here 3,000 ppm fast. A channel change starts the
// stream index again.
TEST(LiveTraceRun, BurstArrivalsFollowTheRecordersSchedule) {
    Recsim rec({"--rate", "200", "--clock-ppm", "3000", "--signal", "ramp:-20000:1"});
    ASSERT_TRUE(std::filesystem::is_symlink(rec.link));
    TraceRun t(rec.link);
    t.backend.keysWhen([&] { return t.handed.size() >= 3; }, {"2"});
    t.backend.keysWhen([&] { return t.handed.size() >= 6; }, {"Enter"});
    LiveTraceResult r = t.run(true);
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    const auto [word0, ppm] = rec.truth();
    ASSERT_NE(word0, 0);
    EXPECT_EQ(ppm, 3000);

    const double utcLessMono = static_cast<double>(pc::utcMicros() - pc::monotonicMicros());
    std::vector<double> late;
    int restarts = 0;
    for (size_t b = 0; b < t.handed.size(); ++b) {
        const auto& h = t.handed[b];
        if (h.restart) {
            ++restarts;
            EXPECT_EQ(h.firstWord, 0u) << "block " << b;
        } else {
            EXPECT_EQ(h.firstWord, t.handed[b - 1].firstWord + t.handed[b - 1].words.size());
        }
        EXPECT_FALSE(h.wordLost);
        for (const BurstArrival& a : h.bursts) {
            ASSERT_GE(a.firstWord, h.firstWord);
            ASSERT_LT(a.firstWord, h.firstWord + h.words.size());
            // The ramp gives the word's place in recsim's stream.
            const int k = (h.words[a.firstWord - h.firstWord] + 20000 + 65536) % 65536;
            EXPECT_EQ(k % 200, 0) << "a burst that does not begin a second of words";
            const double due = static_cast<double>(word0) + (k / 200 + 1) * 1e6 / 1.003;
            const double error = static_cast<double>(a.utcMicros) - due;
            EXPECT_GE(error, -1000) << "stamped before it left: burst of word " << k;
            late.push_back(error);
            EXPECT_NEAR(static_cast<double>(a.utcMicros - a.monoMicros), utcLessMono, 20'000);
        }
    }
    EXPECT_EQ(restarts, 2);
    ASSERT_GE(late.size(), 5u);
    std::sort(late.begin(), late.end());
    // Within a few milliseconds on an idle machine; a busy one may make some late.
    EXPECT_LT(late[late.size() / 2], 3000) << "median lateness in microseconds";
}

TEST(LiveTraceRun, DeviceErrorsEndAtOnce) {
    struct Case {
        const char* name;
        RecorderPlan plan;
        bool missingDevice;
        const char* reason;
    };
    RecorderPlan hangup;
    hangup.hangupAfter = 1.5;
    RecorderPlan flood;
    flood.flood = true;
    const Case cases[] = {
        {"hang-up", hangup, false, "line hung up"},
        {"flood", flood, false, "receive buffer of 19200 bytes overflowed"},
        {"missing device", RecorderPlan{}, true, "cannot open /nonexistent/tty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRecorder recorder(c.plan);
        TraceRun t(c.missingDevice ? "/nonexistent/tty" : recorder.path());
        t.s.setSize = 1000;
        LiveTraceResult r = t.run();
        EXPECT_EQ(r.outcome, Outcome::DeviceError);
        EXPECT_TRUE(r.serialFault);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_LT(pc::elapsedSeconds() - t.backend.origin, 10.0);
        EXPECT_EQ(t.s.setSize, 1000);
        EXPECT_EQ(t.block[1], -1);  // nothing delivered
    }
}

TEST(LiveTraceRun, NoBlockWithinTheBlockTimeEndsWithoutBlock) {
    RecorderPlan plan;
    plan.maxBursts = 3;  // one block read, then nothing
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    // Keys typed while the trace waits in vain are dropped with it, not left for the menu.
    t.backend.keysWhen(
        [&] { return recorder.bursts() >= 3 && pc::elapsedSeconds() - t.backend.origin > 8; },
        {"Esc", "Q"});
    LiveTraceResult r = t.run();
    const double took = pc::elapsedSeconds() - t.backend.origin;
    EXPECT_EQ(r.outcome, Outcome::NoBlock);
    EXPECT_EQ(t.s.setSize, 0);
    EXPECT_GT(took, 30.0);
    EXPECT_LT(took, 45.0);
    EXPECT_TRUE(t.backend.steps.empty());
    EXPECT_TRUE(t.m.keyboard.empty());
}

TEST(LiveTraceRun, GainAndOffsetKeysRelabelBothPages) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    t.s.displayGain = 13;
    t.backend.keysWhen([&] { return recorder.bursts() >= 3; }, {"F1"});
    t.backend.keysWhen([] { return true; }, {"F1"});  // at the top step: nothing
    t.backend.keysWhen([] { return true; }, {"F3"});
    t.backend.keysWhen([] { return true; }, {"1", "0", "2", "4", "Enter"});
    t.backend.keysWhen([] { return true; }, {"-", "1", "0", "2", "3", "Enter"});
    std::vector<std::string> labels;
    t.backend.when([] { return true; },
                   [&](pc::Machine& m) {
                       for (bool shown : {true, false}) {
                           labels.push_back(t.cells(2, 1, 11, shown) + t.cells(14, 1, 11, shown) +
                                            t.cells(26, 1, 11, shown));
                       }
                       pc::pushKey(m, *pc::keyByName("F2"));
                   });
    t.backend.keysWhen([] { return true; }, {"Enter"});
    LiveTraceResult r = t.run();
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    EXPECT_EQ(t.backend.beeps, 1);  // for 1024
    EXPECT_EQ(t.s.displayOffset, -1023);
    EXPECT_EQ(t.s.displayGain, 13);  // 14 after the first F1, 13 after F2
    // g 14: a half range of 2 around 1023.
    const std::string expected =
        "       1025"
        "       1023"
        "       1021";
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], expected);
    EXPECT_EQ(labels[1], expected);
    EXPECT_EQ(t.cells(2, 1, 11), "       1027");  // g 13 after F2: half range 4
}

TEST(LiveTraceRun, RecordingWritesEveryWordReceivedAndStartsAnewAtEachSwitchOn) {
    RecorderPlan plan;
    plan.burstWords = 1024;
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    t.s.sampleRate = 1024;
    t.s.windowSeconds = 2;
    {
        std::ofstream old(t.directory / kCaptureFileName);
        old << "an earlier recording";
    }
    std::vector<std::string> fields;
    std::string firstRecording;
    auto field = [&] { return t.cells(43, 68, 7) + "|" + t.cells(43, 68, 7, false); };
    t.backend.keysWhen([&] { return recorder.bursts() >= 3; }, {"F5"});
    t.backend.when([&] { return recorder.bursts() >= 5; },
                   [&](pc::Machine& m) {
                       fields.push_back(field());
                       pc::pushKey(m, *pc::keyByName("F5"));
                   });
    t.backend.when([&] { return recorder.bursts() >= 6; },
                   [&](pc::Machine& m) {
                       fields.push_back(field());
                       firstRecording = t.file(kCaptureFileName);
                       pc::pushKey(m, *pc::keyByName("F5"));
                   });
    t.backend.when([&] { return recorder.bursts() >= 7; },
                   [&](pc::Machine&) { fields.push_back(field()); });
    t.backend.when([&] { return recorder.bursts() >= 9; },
                   [&](pc::Machine& m) {
                       fields.push_back(t.cells(43, 68, 7));
                       pc::pushKey(m, *pc::keyByName("Enter"));
                   });
    LiveTraceResult r = t.run();
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;

    auto words = [](int from, int to) {
        std::string bytes;
        for (int w = from; w <= to; ++w) {
            bytes.push_back(static_cast<char>(w & 0xFF));
            bytes.push_back(static_cast<char>(w >> 8));
        }
        return bytes;
    };
    // Switched on after the block of burst 3, off after burst 5, on again after burst 6.
    EXPECT_EQ(firstRecording, words(3 * 1024 + 1, 5 * 1024));
    EXPECT_EQ(t.file(kCaptureFileName), words(6 * 1024 + 1, 9 * 1024));
    EXPECT_EQ(fields, (std::vector<std::string>{"   1K  |   1K  ", "OFF    |OFF    ",
                                                "   0K  |   0K  ", "   2K  "}));
}

// Words as DATA.TMP holds them.
std::vector<int16_t> capturedWords(const std::string& bytes) {
    std::vector<int16_t> out;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[k]) |
                                           static_cast<uint8_t>(bytes[k + 1]) << 8));
    return out;
}

// The trace is held up (a slow machine, a long redraw) while the recorder's last bursts come
// into the receive buffer and the line then hangs up: the whole blocks received before the
// hang-up are still drawn and recorded, then the trace ends with the line's error.
TEST(LiveTraceRun, AHangUpStillTakesTheWholeBlocksReceivedBeforeIt) {
    RecorderPlan plan;
    plan.maxBursts = 7;                      // 200 words each, one block each
    plan.hangupAfter = 0.3 + 6 * 0.4 + 0.5;  // half a second after the last burst
    TestRecorder recorder(plan);
    TraceRun t(recorder.path());
    t.backend.keysWhen([&] { return recorder.bursts() >= 2; }, {"F5"});
    t.backend.when([&] { return recorder.bursts() >= 3; },
                   [&](pc::Machine& m) {
                       // Only the platform takes bytes in meanwhile, as the front end does.
                       const double until = pc::elapsedSeconds() + 10;
                       while (!recorder.hungUp() && pc::elapsedSeconds() < until) {
                           pc::serviceSerial(m);
                           pc::waitSerialUntil(m, pc::elapsedSeconds() + 0.01);
                       }
                       pc::waitSerialUntil(m, pc::elapsedSeconds() + 0.2);
                   });
    LiveTraceResult r = t.run();
    EXPECT_EQ(r.outcome, Outcome::DeviceError);
    EXPECT_NE(r.reason.find("line hung up"), std::string::npos) << r.reason;
    const std::vector<int16_t> captured = capturedWords(t.file(kCaptureFileName));
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured.back(), 7 * 200) << "whole blocks were thrown away";
    for (size_t k = 1; k < captured.size(); ++k) ASSERT_EQ(captured[k], captured[k - 1] + 1) << k;
}

// A hang-up while a prompt waits for the user is told at once, as the line's error, not after
// the next key (nor as the device missing when the trace opens it again).
TEST(LiveTraceRun, AHangUpDuringAPromptEndsTheTraceAtOnce) {
    struct Case {
        const char* name;
        RecorderPlan plan;
        bool offsetPrompt;  // else the not-responding prompt
    };
    RecorderPlan offset;
    offset.hangupAfter = 1.5;
    RecorderPlan silent;
    silent.silentChannels = {1};
    silent.hangupAfter = 6.5;  // the prompt comes 5 s after the digit
    for (const Case& c :
         {Case{"offset entry", offset, true}, Case{"channel not responding", silent, false}}) {
        SCOPED_TRACE(c.name);
        TestRecorder recorder(c.plan);
        TraceRun t(recorder.path());
        if (c.offsetPrompt) t.backend.keysWhen([&] { return recorder.bursts() >= 2; }, {"F3", "1"});
        // What the user would type at last, long after the hang-up.
        const double hangUp = c.plan.hangupAfter;
        t.backend.keysWhen([&] { return pc::elapsedSeconds() - t.backend.origin > hangUp + 12; },
                           {"2", "Enter"});
        LiveTraceResult r = t.run();
        EXPECT_EQ(r.outcome, Outcome::DeviceError);
        EXPECT_TRUE(r.serialFault);
        EXPECT_NE(r.reason.find("line hung up"), std::string::npos) << r.reason;
        EXPECT_TRUE(recorder.hungUp());
        // Well before that key, with room for a loaded machine.
        EXPECT_LT(pc::elapsedSeconds() - t.backend.origin, hangUp + 8)
            << "told only after the next key";
        EXPECT_EQ(t.s.displayOffset, 0);
        EXPECT_EQ(t.s.channel, 1);
    }
}

// A click while the trace looks for the word boundary is not the click that ends the trace.
TEST(LiveTraceRun, ClicksDuringTheBoundarySearchAreDropped) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    t.display.mousePresent = true;
    // The search lasts from the digit until the pause after the first burst, 0.3 s later.
    t.backend.when([&] { return recorder.digits() == 1; },
                   [](pc::Machine& m) { pc::mousePressed(m, pc::kLeftButton); });
    t.backend.keysWhen([&] { return recorder.bursts() >= 4; }, {"Enter"});
    LiveTraceResult r = t.run();
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    EXPECT_TRUE(t.backend.steps.empty()) << "the trace ended before the Enter";
    EXPECT_GE(recorder.bursts(), 4);
}

TEST(LiveTraceRun, CaptureFileThatCannotBeWrittenIsADeviceError) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    std::filesystem::create_symlink("/dev/full", t.directory / kCaptureFileName);
    t.backend.keysWhen([&] { return recorder.bursts() >= 3; }, {"F5"});
    LiveTraceResult r = t.run();
    EXPECT_EQ(r.outcome, Outcome::DeviceError);
    EXPECT_FALSE(r.serialFault);
    EXPECT_NE(r.reason.find("cannot write DATA.TMP"), std::string::npos) << r.reason;
    EXPECT_EQ(t.s.setSize, 2048);
    EXPECT_FALSE(pc::serialIsOpen(t.m, 1));
}

// An earlier DATA.TMP that cannot be removed (a read-only file system) is a file error whose
// message names the file once.
TEST(LiveTraceRun, ACaptureFileThatCannotBeReplacedIsNamedOnce) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    struct ReadOnlyDisk {
        std::filesystem::path path;
        bool mounted = false;
        ~ReadOnlyDisk() {
            if (!mounted) return;
            std::filesystem::current_path(path.parent_path());
            ::umount(path.c_str());
        }
    } disk{t.directory / "disk"};
    std::filesystem::create_directory(disk.path);
    if (::mount("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    disk.mounted = true;
    std::ofstream(disk.path / kCaptureFileName) << "an earlier recording";
    ASSERT_EQ(::mount(nullptr, disk.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    std::filesystem::current_path(disk.path);
    t.backend.keysWhen([&] { return recorder.bursts() >= 3; }, {"F5"});
    LiveTraceResult r = t.run();
    EXPECT_EQ(r.outcome, Outcome::DeviceError);
    EXPECT_FALSE(r.serialFault);
    EXPECT_EQ(r.reason, "cannot replace DATA.TMP: Read-only file system");
}

TEST(LiveTraceRun, SecondPortCarriesTheTraceWhenChosen) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t("/nonexistent/com1", recorder.path());
    t.s.comPort = 2;
    t.backend.keysWhen([&] { return recorder.bursts() >= 3; }, {"o"});
    t.backend.keysWhen([] { return true; }, {"Enter"});
    LiveTraceResult r = t.run();
    ASSERT_EQ(r.outcome, Outcome::Captured) << r.reason;
    EXPECT_EQ(recorder.received(), "1O");
    EXPECT_EQ(t.m.com[1].parameters, "COM2:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0");
}

TEST(LiveTraceRun, RefusedSettingsOpenNothing) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    t.s.windowSeconds = 1;
    t.s.updateSeconds = 1;
    LiveTraceResult r = t.run();
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_EQ(t.m.mode, pc::VideoMode::Text80);
    EXPECT_EQ(t.s.setSize, 2048);
    EXPECT_EQ(recorder.received(), "");
}

TEST(LiveTraceRun, DisplaysOtherThanEgaAndVgaReturnAtOnce) {
    TestRecorder recorder(RecorderPlan{});
    TraceRun t(recorder.path());
    for (const char* type : {"CGA", "MCGA", "HRC"}) {
        t.display.displayType = parseDisplayType(type);
        LiveTraceResult r = t.run();
        EXPECT_EQ(r.outcome, Outcome::NotRun) << type;
    }
    EXPECT_EQ(t.m.mode, pc::VideoMode::Text80);
    EXPECT_EQ(t.s.setSize, 2048);
    EXPECT_EQ(t.block[1], -1);
    EXPECT_EQ(recorder.received(), "");
}

}  // namespace
}  // namespace orvex
