// The real orvex, headless, with COM1 on a recorder played by the test: the trace's screen,
// what reaches the recorder, and the program going on after a device error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "orvex_run.h"
#include "settings_file.h"
#include "shell/settings.h"
#include "test_recorder.h"

namespace orvex {
namespace {

using testing_support::OrvexRun;
using testing_support::RecorderPlan;
using testing_support::runOrvex;
using testing_support::settingsBytes;
using testing_support::TestRecorder;

// Rows of a text dump as UTF-8 lines (the trace's screen has 43).
std::vector<std::string> dumpRows(const OrvexRun& run, const std::string& name) {
    // A row is pushed only when its newline arrives, so text after the last newline is dropped and
    // an empty dump gives no rows. Index 0 is screen row 1, so rows[42] is row 43.
    std::vector<std::string> rows;
    std::string text = run.file(name), line;
    for (char c : text) {
        if (c == '\n') {
            rows.push_back(line);
            line.clear();
        } else {
            // The text is kept as bytes, not characters. A box character takes three bytes in
            // UTF-8, so an offset equals a column only where the cells before it are plain ASCII.
            line.push_back(c);
        }
    }
    return rows;
}

// Matches a whole event line, not a part of one.
bool hasEvent(const OrvexRun& run, const std::string& line) {
    auto events = run.events();
    return std::find(events.begin(), events.end(), line) != events.end();
}

int countEvents(const OrvexRun& run, const std::string& prefix) {
    int n = 0;
    // With a start position of 0, rfind can match only at the front, so a prefix found further
    // along an event does not count.
    for (const std::string& e : run.events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

// Two settings files drive the same empty trace, and the text dump and the picture taken from one
// run are checked against the same case.
TEST(LiveTraceScreen, FrameLabelsTicksAndLegend) {
    struct Case {
        int windowSeconds, bitFormat, gain, offset;
        // Each label is right-aligned in 11 cells. In the second case 12 bits reach 2048 either
        // way, gain 3 divides that by 8 to 256, and the offset of 100 is taken off: 156, -100 and
        // -356.
        std::vector<std::string> labels;  // rows 2, 14 and 26 from column 1
        // One tick per second plus the one at the start. The spacing is a whole number of pixels,
        // 54 for 10 seconds and 78 for 7, but the last tick sits on the right edge: 639, where
        // plain steps would give 636 or 642.
        std::vector<int> ticks;
        const char* legend;
        const char* format;
    };
    const Case cases[] = {
        {10,
         16,
         0,
         0,
         {"      32767", "          0", "     -32768"},
         {96, 150, 204, 258, 312, 366, 420, 474, 528, 582, 639},
         "DISPLAY WINDOW IS 10 SECONDS, UPDATING EVERY 1 SECOND(S).",
         "16 BIT FORMAT."},
        {7,
         12,
         3,
         100,
         {"        156", "       -100", "       -356"},
         {96, 174, 252, 330, 408, 486, 564, 639},
         "DISPLAY WINDOW IS 7 SECONDS, UPDATING EVERY 1 SECOND(S).",
         "12 BIT FORMAT."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowSeconds);
        RecorderPlan plan;
        // With channel 1 silent no samples arrive, so no curve can cover the pixels checked below.
        plan.silentChannels = {1};
        TestRecorder recorder(plan);
        Settings s;
        s.windowSeconds = static_cast<int16_t>(c.windowSeconds);
        s.bitFormat = static_cast<int16_t>(c.bitFormat);
        s.displayGain = static_cast<int16_t>(c.gain);
        s.displayOffset = static_cast<int16_t>(c.offset);
        // The picture and s.txt must be taken before Esc, and m.txt after it. F6 then ends the
        // program from the main menu.
        OrvexRun run = runOrvex(
            {"key F1", "wait 0.5", "shot s.png", "text s.txt", "key Esc", "text m.txt", "key F6"},
            {"--com1", recorder.path()}, {{"ORVEX.CFG", settingsBytes(s)}});
        EXPECT_EQ(run.status, 0) << run.errors;
        std::vector<std::string> rows = dumpRows(run, "s.txt");
        // An ASSERT leaves the test at once, which keeps the indexing below inside the vector.
        ASSERT_EQ(rows.size(), 43u);
        EXPECT_EQ(rows[1].substr(0, 11), c.labels[0]);
        EXPECT_EQ(rows[13].substr(0, 11), c.labels[1]);
        EXPECT_EQ(rows[25].substr(0, 11), c.labels[2]);
        EXPECT_EQ(rows[27].substr(17, std::string(c.legend).size()), c.legend);
        // Row 43 is plain ASCII up to the cells compared, so byte 9 is column 10.
        EXPECT_EQ(rows[42].substr(9, 9), "CHANNEL 1");
        EXPECT_EQ(rows[42].substr(27, 14), c.format);
        EXPECT_EQ(rows[42].substr(49, 21), "FILE WRITE [F5] - OFF");
        for (int row : {32, 36}) {
            // Searched for rather than compared at an offset, because the box characters shift the
            // bytes. For F3 the text ends after "OFFSET ", so what follows it is not checked.
            EXPECT_NE(rows[row].find("║ <F" + std::string(row == 32 ? "1> GAIN X2" : "3> OFFSET ")),
                      std::string::npos)
                << rows[row];
        }
        EXPECT_NE(rows[32].find("║ <F2> GAIN /2 ║"), std::string::npos);
        EXPECT_NE(rows[36].find("║ <F4> EXIT    ║"), std::string::npos);
        EXPECT_NE(rows[31].find("╔══════════════╗"), std::string::npos);

        testing_support::Shot shot = run.shot("s.png");
        ASSERT_EQ(shot.width, 640);
        for (int x : c.ticks) {
            EXPECT_EQ(shot.at(x, 207), kWhite) << "tick at " << x;
            // The last tick is in the last pixel column of a 640-wide picture, so it has no right
            // neighbour to read.
            if (x < 639) {
                EXPECT_EQ(shot.at(x + 1, 207), kBlack) << "beside the tick at " << x;
            }
        }
        // These are the middles of the label rows, taken as 8 pixels high: row 2 gives 8 + 4 = 12,
        // row 14 gives 104 + 4 = 108 and row 26 gives 200 + 4 = 204.
        for (int y : {12, 108, 204}) EXPECT_EQ(shot.at(90, y), kWhite) << "value tick " << y;
        EXPECT_EQ(shot.at(96, 100), 0xFFFF55u);  // the yellow frame
        EXPECT_EQ(shot.at(300, 50), 0x0000AAu);  // the blue plot area

        // Esc while the trace waits for the recorder: back in the main menu, nothing captured.
        std::vector<std::string> menu = dumpRows(run, "m.txt");
        ASSERT_EQ(menu.size(), 25u);
        EXPECT_NE(menu[7].find("ZAN DATA DISPLAY 2.22 MAIN MENU"), std::string::npos);
    }
}

// The block captured with Enter, written from the display data menu: zeros, then the words of
// the updates so far, each block one burst of the recorder from its second burst on.
TEST(LiveTraceProgram, EnterHandsTheNewestWordsToTheDisplayDataMenu) {
    TestRecorder recorder(RecorderPlan{});
    OrvexRun run = runOrvex({"key F1", "wait 4", "key Enter", "wait 0.3", "text d.txt", "key F3",
                             "type cap.dat", "key Enter", "wait 0.3", "key Esc", "key F6"},
                            {"--com1", recorder.path()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(dumpRows(run, "d.txt").size(), 25u);  // the text screen is back
    const std::string bytes = run.file("cap.dat");
    // 4096 bytes are 2048 words. The even size also keeps bytes[k + 1] in range below.
    ASSERT_EQ(bytes.size(), 4096u);
    std::vector<int> words;
    for (size_t k = 0; k < bytes.size(); k += 2) {
        // Low byte first. The casts to uint8_t stop a signed char from spreading its sign over the
        // high byte: C9 00 must give 201, not -55.
        words.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[k]) |
                                             (static_cast<uint8_t>(bytes[k + 1]) << 8)));
    }
    const auto first = std::find_if(words.begin(), words.end(), [](int w) { return w != 0; });
    // Counts from the first non-zero word to the end. If every word is zero this is 0, and the
    // next check stops the test before first is read.
    const long received = words.end() - first;
    ASSERT_GT(received, 0);
    EXPECT_EQ(received % 200, 0) << received;
    // The words must run on without a gap or a repeat: with 600 received, the last one is 800.
    for (long k = 0; k < received; ++k) ASSERT_EQ(first[k], 201 + k) << k;
    // The start command, the channel digit 1, then the X sent when F6 ends the program.
    EXPECT_EQ(recorder.received(), "\rRT\r1X");
}

// Of the four letters typed, p, h and T are passed on, while x is not: the only X received is the
// exit command, after the T.
TEST(LiveTraceProgram, LettersReachTheRecorderAsCapitals) {
    TestRecorder recorder(RecorderPlan{});
    OrvexRun run =
        runOrvex({"key F1", "wait 3", "key p", "wait 0.8", "key x", "wait 0.8", "key h", "wait 0.8",
                  "key T", "wait 0.8", "key Enter", "wait 0.3", "key Esc", "key F6"},
                 {"--com1", recorder.path()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(recorder.received(), "\rRT\r1PHTX");
    for (const char* hex : {"31", "50", "48", "54"})
        EXPECT_TRUE(hasEvent(run, std::string("serial direct COM1 ") + hex)) << hex;
    // The digit 1 and the three letters. The exit command is logged as a "serial send" event and
    // so falls outside this prefix.
    EXPECT_EQ(countEvents(run, "serial direct COM1 "), 4);
}

TEST(LiveTraceProgram, DeviceErrorsEndTheTraceAndTheProgramGoesOn) {
    struct Case {
        const char* name;
        RecorderPlan plan;
        std::string reason;  // after "serial error COM1 <device>: "
    };
    RecorderPlan hangup;
    // The line drops well inside the 5 second wait of the script, so the error strikes while the
    // trace is running.
    hangup.hangupAfter = 1.5;
    RecorderPlan flood;
    flood.flood = true;
    const Case cases[] = {
        {"hang-up", hangup, "line hung up"},
        {"flood", flood, "receive buffer of 19200 bytes overflowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRecorder recorder(c.plan);
        const auto start = std::chrono::steady_clock::now();
        // No Esc comes before t.txt, so the menu seen there shows that the trace ended by itself.
        OrvexRun run = runOrvex(
            {"key F1", "wait 5", "text t.txt", "key F3", "key Esc", "text s.txt", "key F6"},
            {"--com1", recorder.path()});
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_LT(took, 20.0);  // far from the 30 s block time
        std::vector<std::string> rows = dumpRows(run, "t.txt");
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_NE(rows[7].find("ZAN DATA DISPLAY 2.22 MAIN MENU"), std::string::npos);
        // The program goes on: F3 brings up the simulator.
        std::vector<std::string> next = dumpRows(run, "s.txt");
        EXPECT_TRUE(std::any_of(next.begin(), next.end(), [](const std::string& row) {
            return row.find("INPUT DATA SIMULATION") != std::string::npos;
        }));
        // The line error names the device and the option that chose it.
        const std::string prefix = "serial error COM1 " + recorder.path() + ": " + c.reason;
        const std::string suffix = "(device of --com1)";
        auto events = run.events();
        // Exactly one such event: the error has to be logged, and not repeated. The text between
        // prefix and suffix is left free.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const std::string& e) {
                                    // The size is tested before the subtraction, which would wrap
                                    // around on an event shorter than the suffix and make compare
                                    // throw.
                                    return e.rfind(prefix, 0) == 0 && e.size() > suffix.size() &&
                                           e.compare(e.size() - suffix.size(), suffix.size(),
                                                     suffix) == 0;
                                }),
                  1)
            << run.file("events.log");
        // The error is also told in run.errors, although the exit status stays 0.
        EXPECT_NE(run.errors.find("--com1"), std::string::npos) << run.errors;
    }
}

TEST(LiveTraceProgram, MissingDeviceIsADeviceError) {
    OrvexRun run = runOrvex({"key F1", "text t.txt", "key F6"}, {"--com1", "/nonexistent/ttyUSB7"});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> rows = dumpRows(run, "t.txt");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[7].find("ZAN DATA DISPLAY 2.22 MAIN MENU"), std::string::npos);
    // The whole line is compared, including the system's own text for a missing file.
    EXPECT_TRUE(hasEvent(run,
                         "serial error COM1 cannot open /nonexistent/ttyUSB7: No such file "
                         "or directory (device of --com1)"))
        << run.file("events.log");
}

// A FIFO hands back what is written into it: the channel digit would come back as a sample
// byte. It is refused before anything is sent on it, and the program goes on.
TEST(LiveTraceProgram, AFifoIsRefusedAsTheDevice) {
    // mkdtemp replaces the X's in place, so it needs a writable string, and pattern then holds the
    // real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "fifo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path fifo = std::filesystem::path(pattern) / "line";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OrvexRun run = runOrvex({"key F1", "wait 1", "text t.txt", "key F6"}, {"--com1", fifo});
    // Done before the checks on the run, since a failing ASSERT would return and leave the
    // directory behind.
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> rows = dumpRows(run, "t.txt");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[7].find("ZAN DATA DISPLAY 2.22 MAIN MENU"), std::string::npos);
    EXPECT_EQ(countEvents(run, "serial direct COM1"), 0) << run.file("events.log");
    // Told while the port is open, as every device error is.
    const std::vector<std::string> events = run.events();
    // The position is kept, not just the presence, because the neighbouring events are compared
    // too. The port is also opened for the start and exit commands, so merely finding an open
    // event would prove nothing.
    const auto refusal =
        std::find(events.begin(), events.end(),
                  "serial error COM1 " + fifo.string() +
                      " is a FIFO, which cannot carry both directions of the line (use a "
                      "terminal, or a pseudo-terminal pair to test) (device of --com1)");
    ASSERT_NE(refusal, events.end()) << run.file("events.log");
    // Guards the step back to the event before; the check against end() further down does the same
    // for the one after.
    ASSERT_NE(refusal, events.begin());
    EXPECT_EQ(*(refusal - 1), "serial open COM1 COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0");
    ASSERT_NE(refusal + 1, events.end());
    EXPECT_EQ(*(refusal + 1), "serial close COM1");
    EXPECT_NE(run.errors.find("is a FIFO"), std::string::npos) << run.errors;
}

TEST(LiveTraceProgram, UnsupportedSettingsAreRefusedBeforeThePortOpens) {
    Settings s;
    s.sampleRate = 400;
    s.windowSeconds = 100;  // 40,000 samples across the window
    // Space dismisses the message, so r.txt shows it and m.txt must not.
    OrvexRun run = runOrvex({"key F1", "text r.txt", "key Space", "text m.txt", "key F6"}, {},
                            {{"ORVEX.CFG", settingsBytes(s)}});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> refused = dumpRows(run, "r.txt");
    ASSERT_EQ(refused.size(), 25u);
    // Row 24, first 30 characters only; the rest of the message is not checked.
    EXPECT_EQ(refused[23].substr(0, 30), "WINDOW OR UPDATE TOO LONG FOR ");
    std::vector<std::string> menu = dumpRows(run, "m.txt");
    ASSERT_EQ(menu.size(), 25u);
    EXPECT_EQ(menu[23].find("WINDOW"), std::string::npos);
    // A port opened for the trace would make this three.
    EXPECT_EQ(countEvents(run, "serial open COM1"), 2);  // the start and exit commands only
}

}  // namespace
}  // namespace orvex
