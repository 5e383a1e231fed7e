// The setup menu of the real program, driven headless: the screen, the bar, each editor,
// and what S, Esc and Q leave in ORVEX.CFG.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orvex_run.h"

namespace orvex {
namespace {

using testing_support::AttrsDump;
using testing_support::OrvexRun;
using testing_support::runOrvex;
using testing_support::TextDump;

// The recorder's exit command went out, on whichever port the settings name.
bool sentExitCommand(const OrvexRun& run) {
    for (const auto& e : run.events())
        if (e == "serial send COM1 58" || e == "serial send COM2 58") return true;
    return false;
}

// The 36-byte record, built field by field as the file holds it.
struct Record {
    std::string bytes;
    Record& i16(int v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
        return *this;
    }
    Record& f64(double v) {
        auto bits = std::bit_cast<uint64_t>(v);
        for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
        return *this;
    }
};

// sampleRate, setSize, setSizeIndex, voltsPerCount, fullScaleDbOffset, displayGain,
// displayOffset, windowSeconds, updateSeconds, channel, comPort, bitFormat.
std::string record(int rate, int size, int index, double volts, double db, int gain, int offset,
                   int window, int update, int channel, int port, int bits) {
    return Record{}
        .i16(rate)
        .i16(size)
        .i16(index)
        .f64(volts)
        .f64(db)
        .i16(gain)
        .i16(offset)
        .i16(window)
        .i16(update)
        .i16(channel)
        .i16(port)
        .i16(bits)
        .bytes;
}

const std::string kDefaultRecord = record(200, 2048, 5, 9.0 / 65536, 90, 0, 0, 10, 1, 1, 1, 16);

// The value field of item k (row 4 + k, columns 47 to 60).
std::string field(const TextDump& t, int item) {
    return t.cells(4 + item, 47, 14);
}

// The one row among 5 to 17 whose value field carries the highlight c0 on c7; 0 when none.
int highlightedRow(const AttrsDump& a) {
    int found = 0;
    for (int row = 5; row <= 17; ++row) {
        bool lit = true;
        for (int column = 47; column <= 60; ++column) lit = lit && a.at(row, column) == 0x70;
        if (lit) {
            EXPECT_EQ(found, 0) << "two highlighted rows";
            found = row;
        }
    }
    return found;
}

TEST(SetupMenuRun, TheScreenAsItIsLaidOut) {
    OrvexRun run = runOrvex({"key F4", "text t", "attrs a", "key Esc", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    TextDump t = run.text("t");
    EXPECT_EQ(t.cells(1, 8, 22), "╔[PROGRAM SETUP MENU]═");
    EXPECT_EQ(t.cells(24, 8, 3), "╚══");
    EXPECT_EQ(t.cells(3, 22, 15), "GENERAL SETUPS:");
    EXPECT_EQ(t.cells(10, 22, 25), "REAL TIME DISPLAY SETUPS:");
    const struct {
        int row;
        const char* line;
    } lines[] = {
        {5, "Input Sample Rate      -            200"},
        {6, "Sample Set Size        -           2048"},
        {7, "Data to Voltage Factor -   1.373291E-04"},
        {8, "Full Scale dB Offset   -          90.00"},
        {12, "Display Gain           -              1"},
        {13, "Display Offset         -              0"},
        {14, "Display Window Time    -             10"},
        {15, "Display Update Rate    -              1"},
        {16, "COM Port for Input     -              1"},
        {17, "Bit Format             -             16"},
    };
    for (auto l : lines) EXPECT_EQ(t.cells(l.row, 22, 39), l.line) << l.row;
    EXPECT_EQ(t.cells(7, 48, 13), " 1.373291E-04");  // one blank, then the factor
    EXPECT_EQ(t.cells(8, 54, 7), "  90.00");         // two blanks, then the offset
    EXPECT_EQ(t.cells(23, 10, 63),
              "  <ESC> OR <RIGHT> - Exit.  <S> - Save and Exit.  <Q> - Quit.  ");
    EXPECT_EQ(t.cells(20, 10, 63),
              "       This parameter is set, no selection is possible.        ");
    EXPECT_EQ(t.cells(21, 10, 63), std::string(63, ' '));
    EXPECT_EQ(t.cells(25, 1, 7), "▓▓▓▓▓▓▓");  // the main menu's help is gone
    AttrsDump a = run.attrs("a");
    EXPECT_EQ(a.at(5, 22), 0x2F);  // c15 on c2
    EXPECT_EQ(a.at(23, 10), 0x2F);
    EXPECT_EQ(highlightedRow(a), 5);
    EXPECT_EQ(a.at(5, 61), 0x2F);  // the bar ends at column 60
}

TEST(SetupMenuRun, TheBarSkipsTheRowsWithoutASettingAndDoesNotWrap) {
    std::vector<std::string> script = {"key F4", "key Up", "attrs up"};
    const int downRows[] = {6, 7, 8, 12, 13, 14, 15, 16, 17, 17};
    for (size_t k = 0; k < std::size(downRows); ++k) {
        script.push_back("key Down");
        script.push_back("attrs d" + std::to_string(k));
    }
    for (int k = 0; k < 5; ++k) script.push_back("key Up");  // 17 -> 12
    script.push_back("key Up");
    script.push_back("attrs u8");
    script.push_back("text help4");
    script.push_back("key Down");
    script.push_back("attrs back8");
    script.push_back("text help8");
    script.push_back("key Esc");
    script.push_back("key F6");
    OrvexRun run = runOrvex(script);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(highlightedRow(run.attrs("up")), 5);
    for (size_t k = 0; k < std::size(downRows); ++k)
        EXPECT_EQ(highlightedRow(run.attrs("d" + std::to_string(k))), downRows[k]) << k;
    EXPECT_EQ(highlightedRow(run.attrs("u8")), 8);  // Up from the gain lands on the dB offset
    EXPECT_EQ(highlightedRow(run.attrs("back8")), 12);
    // Item help follows the bar: a number on item 4, a list on item 8.
    TextDump h4 = run.text("help4"), h8 = run.text("help8");
    EXPECT_EQ(h4.cells(21, 10, 63),
              "             Enter numeric value then <RET> to set.            ");
    EXPECT_EQ(h4.cells(22, 10, 63), std::string(63, ' '));
    EXPECT_EQ(h8.cells(20, 10, 63),
              "           <RET> or mouse LEFT button to start edit.           ");
    EXPECT_EQ(h8.cells(21, 10, 63),
              "    Then use UP/DOWN arrow keys or mouse UP/DOWN to select.    ");
    EXPECT_EQ(h8.cells(22, 10, 63),
              "       <RET> or mouse LEFT button to set selected entry.       ");
}

TEST(SetupMenuRun, ListEditorsRangesLimitsAcceptAndCancel) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;  // after F4, ending inside or after an editor
        int item;
        const char* shown;
        std::vector<std::string> arguments = {};
    };
    const std::string eightDowns = "key Down Down Down Down Down Down Down Down";
    const Case cases[] = {
        {"set size down to its end",
         {"key Down", "key Enter", eightDowns, "key Enter"},
         2,
         "          8192"},
        {"set size up to its start",
         {"key Down", "key Enter", "key Up Up Up Up Up Up Up Up", "key Enter"},
         2,
         "            64"},
        {"set size cancelled",
         {"key Down", "key Enter", "key Down", "key Esc"},
         2,
         "          2048"},
        {"set size Enter twice", {"key Down", "key Enter", "key Enter"}, 2, "          2048"},
        // After a cancelled 4096 the next Up starts from 2048.
        {"set size after a cancel",
         {"key Down", "key Enter", "key Down", "key Esc", "key Enter", "key Up", "key Enter"},
         2,
         "          1024"},
        {"gain stops at 16384 with 16 bits",
         {"key Down Down Down Down", "key Enter", eightDowns, eightDowns, "key Enter"},
         8,
         "        16,384"},
        {"gain stops at 1024 with 12 bits",
         {"key Down Down Down Down", "key Enter", eightDowns, eightDowns, "key Enter"},
         8,
         "         1,024",
         {"/T12"}},
        {"gain keeps the last value shown on Esc",
         {"key Down Down Down Down", "key Enter", "key Down Down Down", "key Esc"},
         8,
         "             8"},
        {"gain above the limit can still go down",
         {"key Down Down Down Down", "key Enter", eightDowns, eightDowns, "key Enter",
          "key Down Down Down Down Down", "key Enter", "key Down", "key Enter",
          "key Up Up Up Up Up", "key Enter", "key Up", "key Enter"},
         8,
         "         8,192"},
        {"COM port Enter takes 2",
         {eightDowns, "key Enter", "key Down Down", "key Enter"},
         12,
         "             2"},
        {"COM port Esc keeps 1",
         {eightDowns, "key Enter", "key Down", "key Esc"},
         12,
         "             1"},
        {"COM port Up from 1 stays",
         {eightDowns, "key Enter", "key Up", "key Enter"},
         12,
         "             1"},
        {"bit format Down to 12",
         {eightDowns, "key Down", "key Enter", "key Down", "key Enter"},
         13,
         "            12"},
        {"bit format Esc keeps 16",
         {eightDowns, "key Down", "key Enter", "key Down", "key Esc"},
         13,
         "            16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> script = {"key F4"};
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        script.insert(script.end(), {"text t", "key Esc", "key F4", "text again", "key Esc"});
        OrvexRun run = runOrvex(script, c.arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(field(run.text("t"), c.item), c.shown);
        // Back in the menu the value is the one in effect.
        EXPECT_EQ(field(run.text("again"), c.item), c.shown);
    }
}

TEST(SetupMenuRun, ListValuesShowAtOnceWhileEditing) {
    OrvexRun run = runOrvex({"key F4", "key Down", "key Enter", "key Up", "text t", "attrs a",
                             "key Enter", "key Esc", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(field(run.text("t"), 2), "          1024");
    EXPECT_EQ(highlightedRow(run.attrs("a")), 6);
}

TEST(SetupMenuRun, NumberEditors) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;  // after the item's Enter
        int item;
        const char* shown;
    };
    const Case cases[] = {
        {"factor", {"type 0.0048828125", "key Enter"}, 3, "  4.882813E-03"},
        {"Enter alone keeps the factor", {"key Enter"}, 3, "  1.373291E-04"},
        {"dB offset", {"type 83.2", "key Enter"}, 4, "         83.20"},
        {"an empty entry stores 0", {"type 7", "key Backspace", "key Enter"}, 4, "          0.00"},
        {"unreadable, then asked again",
         {"type 1,5", "key Enter", "type 76.25", "key Enter"},
         4,
         "         76.25"},
        {"offset 1023", {"type 1023", "key Enter"}, 9, "         1,023"},
        {"offset -1023", {"type -1023", "key Enter"}, 9, "        -1,023"},
        {"window time", {"type 600", "key Enter"}, 10, "           600"},
        // Esc does not end an entry: it starts one, as any key but Enter does, and is ignored.
        {"Esc in an entry", {"key Esc", "type 42", "key Enter"}, 10, "            42"},
        {"update rate beyond 16 bits, then asked again",
         {"type 40000", "key Enter", "type 5", "key Enter"},
         11,
         "             5"},
    };
    const std::vector<std::string> toItem[] = {{},
                                               {},
                                               {},
                                               {"key Down Down"},
                                               {"key Down Down Down"},
                                               {},
                                               {},
                                               {},
                                               {},
                                               {"key Down Down Down Down Down"},
                                               {"key Down Down Down Down Down Down"},
                                               {"key Down Down Down Down Down Down Down"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> script = {"key F4"};
        script.insert(script.end(), toItem[c.item].begin(), toItem[c.item].end());
        script.push_back("key Enter");
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        script.insert(script.end(), {"text t", "key Esc", "key F6"});
        OrvexRun run = runOrvex(script);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(field(run.text("t"), c.item), c.shown);
    }
}

// A number longer than the 14-cell field scrolls within it (the default factor can be typed
// back whole), up to 24 characters; the 25th rings the bell and is not taken.
TEST(SetupMenuRun, LongNumbersScrollInTheFieldUpToTheirLength) {
    const std::string factor = "0.00013732910156250000000";  // 25 characters
    OrvexRun run = runOrvex(
        {"key F4", "key Down Down", "key Enter", "type " + factor.substr(0, 18), "text mid",
         "type " + factor.substr(18), "text full", "key Enter", "key S", "key F6"},
        {"/T12"});  // a factor of 20/4096 before the entry
    ASSERT_EQ(run.status, 0) << run.errors;
    // The newest 13 characters and the cursor's cell, the field's last.
    EXPECT_EQ(run.text("mid").cells(7, 47, 14), "1373291015625 ");
    EXPECT_EQ(run.text("full").cells(7, 47, 14), "1015625000000 ");
    std::vector<std::string> events = run.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "beep"), 1);
    const std::string saved = run.file("ORVEX.CFG");
    ASSERT_EQ(saved.size(), 36u);
    double volts = 0;
    std::memcpy(&volts, saved.data() + 6, sizeof volts);
    EXPECT_EQ(volts, 9.0 / 65536);
}

TEST(SetupMenuRun, TypedNumbersShowInTheFieldAndRefusalsSayRedoFromStart) {
    OrvexRun run = runOrvex({"key F4", "key Down Down Down", "key Enter", "text open",
                             "attrs open.a", "type 12.5", "text typing", "attrs typing.a", "type x",
                             "key Enter", "text refused", "type 1", "key Enter", "text done",
                             "attrs done.a", "key Esc", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.text("open").cells(8, 47, 14), "_             ");
    EXPECT_EQ(run.attrs("open.a").at(8, 47), 0x70);
    EXPECT_EQ(run.text("typing").cells(8, 47, 14), "12.5          ");
    EXPECT_EQ(run.attrs("typing.a").at(8, 47), 0x70);  // c0 on c7
    EXPECT_EQ(run.attrs("typing.a").at(8, 50), 0x70);
    EXPECT_EQ(run.text("refused").cells(8, 47, 15), "Redo from start");
    // After the entry the row is the menu's again, past the field too.
    EXPECT_EQ(run.text("done").cells(8, 47, 15), "          1.00 ");
    EXPECT_EQ(run.attrs("done.a").at(8, 61), 0x2F);
}

// A value too wide for its field is written after "%" but stops at the window's edge, and a
// narrower value written later leaves nothing of it behind.
TEST(SetupMenuRun, AValueTooWideForItsFieldStaysInsideTheWindow) {
    OrvexRun run = runOrvex(
        {"key F4", "text first", "key Down Down Down", "key Enter", "type 1e15", "key Enter",
         "text wide", "key Enter", "type 5", "key Enter", "text narrow", "key Esc", "key F6"},
        {}, {{"ORVEX.CFG", record(200, 2048, 5, 9.0 / 65536, 1e300, 0, 0, 10, 1, 1, 1, 16)}});
    ASSERT_EQ(run.status, 0) << run.errors;
    TextDump first = run.text("first");
    EXPECT_EQ(first.cells(8, 47, 8), "       %");
    EXPECT_EQ(first.cells(8, 74, 1), "║");
    EXPECT_EQ(first.cells(9, 9, 66), std::string(65, ' ') + "║");
    EXPECT_EQ(first.cells(10, 22, 25), "REAL TIME DISPLAY SETUPS:");
    EXPECT_EQ(run.text("wide").cells(8, 47, 28), "       %1000000000000000.00║");
    EXPECT_EQ(run.text("narrow").cells(8, 47, 28), "          5.00             ║");
}

// The number field takes no clicks: those made while it is open act on nothing afterwards
// (a right click would leave the menu, a left one open the editor again).
TEST(SetupMenuRun, ClicksInANumberFieldActOnNothing) {
    OrvexRun run =
        runOrvex({"key F4", "key Down Down", "key Enter", "click right", "type 5", "click left",
                  "key Enter", "text typed", "attrs typed.a", "key Enter", "click right",
                  "key Enter", "text kept", "attrs kept.a", "key Esc", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const std::string dump : {"typed", "kept"}) {
        SCOPED_TRACE(dump);
        EXPECT_EQ(field(run.text(dump), 3), "  5.000000E+00");
        EXPECT_EQ(highlightedRow(run.attrs(dump + ".a")), 7);
        EXPECT_EQ(run.text(dump).cells(21, 10, 63),
                  "             Enter numeric value then <RET> to set.            ");
    }
}

TEST(SetupMenuRun, AnOffsetOutsideItsRangeRingsAndIsAskedAgain) {
    for (const char* refused : {"1024", "-1024", "32767"}) {
        SCOPED_TRACE(refused);
        OrvexRun run = runOrvex({"key F4", "key Down Down Down Down Down", "key Enter",
                                 std::string("type ") + refused, "key Enter", "text again",
                                 "type 5", "key Enter", "text t", "key Esc", "key F6"});
        ASSERT_EQ(run.status, 0) << run.errors;
        int beeps = 0;
        for (const auto& e : run.events()) beeps += e == "beep";
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(run.text("again").cells(13, 47, 14), "_             ");
        EXPECT_EQ(field(run.text("t"), 9), "             5");
    }
}

TEST(SetupMenuRun, SaveWritesTheRecordAndKeepsALongerFilesTail) {
    const std::string tail = "\x01\x02\x03 tail";
    OrvexRun run = runOrvex(
        {"key F4", "key Down Down Down", "key Enter", "type 83.2", "key Enter", "key Down Down",
         "key Enter", "type -7", "key Enter", "key S", "text back", "key F6"},
        {}, {{"ORVEX.CFG", kDefaultRecord + tail}});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.file("ORVEX.CFG"),
              record(200, 2048, 5, 9.0 / 65536, 83.2, 0, -7, 10, 1, 1, 1, 16) + tail);
    EXPECT_EQ(run.text("back").cells(15, 23, 18), "<F6> Exit Program.");  // back in the main menu

    // A lower-case s saves too, a new file holds the record alone.
    OrvexRun fresh = runOrvex({"key F4", "key s", "key F6"}, {"/T12"});
    ASSERT_EQ(fresh.status, 0) << fresh.errors;
    EXPECT_EQ(fresh.file("ORVEX.CFG"),
              record(200, 2048, 5, 20.0 / 4096, 83.2, 0, 0, 10, 1, 1, 1, 12));
}

TEST(SetupMenuRun, EscKeepsChangesForTheRunButNotOnDisk) {
    const std::string file = record(100, 512, 3, 0.5, 60, 2, 3, 20, 2, 2, 2, 12);
    OrvexRun run =
        runOrvex({"key F4", "key Down Down Down Down Down Down Down Down Down Down", "key Enter",
                  "key Up", "key Enter", "key Esc", "key F4", "text again", "key Esc", "key F6"},
                 {}, {{"ORVEX.CFG", file}});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(field(run.text("again"), 13), "            16");
    EXPECT_EQ(run.file("ORVEX.CFG"), file);
    // The file's values come back with the next start.
    OrvexRun next = runOrvex({"key F4", "text t", "key Esc", "key F6"}, {}, {{"ORVEX.CFG", file}});
    TextDump t = next.text("t");
    EXPECT_EQ(field(t, 1), "           100");
    EXPECT_EQ(field(t, 3), "  5.000000E-01");
    EXPECT_EQ(field(t, 8), "             4");
    EXPECT_EQ(field(t, 13), "            12");
}

TEST(SetupMenuRun, QAndTheRightButtonLeave) {
    for (const char* q : {"key Q", "key q"}) {
        OrvexRun run = runOrvex({"key F4", "key Down", "key Enter", "key Up", "key Enter", q});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(sentExitCommand(run)) << q;
        EXPECT_EQ(run.file("ORVEX.CFG"), "") << q;  // nothing saved
    }
    OrvexRun right = runOrvex({"key F4", "click right", "text t", "key F6"});
    ASSERT_EQ(right.status, 0) << right.errors;
    EXPECT_EQ(right.text("t").cells(15, 23, 18), "<F6> Exit Program.");
    EXPECT_TRUE(sentExitCommand(right));
}

// Random records and short files as ORVEX.CFG, each walked through the setup menu and a
// file read by the real program (under the sanitizers in that build).
TEST(SetupMenuRun, RandomSettingsFilesNeverStopTheProgram) {
    std::mt19937 random(1990);
    for (int run = 0; run < 8; ++run) {
        std::string bytes(run % 4 == 3 ? random() % 36 : 36, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        SCOPED_TRACE("run " + std::to_string(run));
        OrvexRun r = runOrvex({"key F4",
                               "key Down",
                               "key Enter",
                               "key Down Down",
                               "key Enter",
                               "key Down",
                               "key Enter",
                               "key Enter",
                               "key Down Down",
                               "key Enter",
                               "key Down Down Down",
                               "key Enter",
                               "key Down Down",
                               "key Enter",
                               "type 3",
                               "key Enter",
                               "key Down Down",
                               "key Enter",
                               "key Down",
                               "key Enter",
                               "key Down",
                               "key Enter",
                               "key Up",
                               "key Enter",
                               "key Esc",
                               "key F2",
                               "type in.dat",
                               "key Enter",
                               "key F3",  // the block written from the display data menu
                               "type out.dat",
                               "key Enter",
                               "key F5",  // from the display data menu back to the main menu
                               "key F4",
                               "key S",
                               "key F6"},
                              {}, {{"ORVEX.CFG", bytes}, {"in.dat", std::string(300, '\x7f')}});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(sentExitCommand(r));
        EXPECT_EQ(r.file("ORVEX.CFG").size(), std::max<size_t>(36, bytes.size()));
        // The set-size list took two steps down from the index the file held (missing bytes
        // read as 0, an unusable index is the default 5).
        auto byteAt = [&](size_t k) {
            return k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : 0;
        };
        const int index = static_cast<int16_t>(byteAt(4) | byteAt(5) << 8);
        const int start = index >= 0 && index <= 7 ? index : 5;
        const size_t expectedSize = 2 * (size_t{1} << (std::min(start + 2, 7) + 6));
        EXPECT_EQ(r.file("out.dat").size(), expectedSize);
    }
}

// Random records and short files as ORVEX.CFG under the simulator, both plots with their
// commands, the spectrum and a sample file write: whatever the file holds, the program runs
// the road to its end (a refusal on the way is answered by the next key) and exits normally.
TEST(SetupMenuRun, RandomSettingsFilesUnderTheSimulatorAndThePlots) {
    std::mt19937 random(19900204);
    const std::vector<std::string> plotKeys = {
        "key Right", "key Right",      "key Ctrl+PgUp", "wait 0.2", "key r",    "key Right",
        "wait 0.2",  "key F1",         "wait 0.2",      "key F3",   "wait 0.2", "key PgUp",
        "wait 0.2",  "key Up",         "wait 0.2",      "key 4",    "wait 0.2", "key Home",
        "wait 0.2",  "key Ctrl+Right", "wait 0.2",      "key F2",   "wait 0.2", "key Esc"};
    for (int run = 0; run < 6; ++run) {
        std::string bytes(run % 3 == 2 ? random() % 36 : 36, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::string> script = {"key F3",    "type 12.5", "key Enter", "type 1",
                                           "key Enter", "type 0.01", "key Enter", "key F1"};
        script.insert(script.end(), plotKeys.begin(), plotKeys.end());
        script.push_back("key F2");
        script.insert(script.end(), plotKeys.begin(), plotKeys.end());
        for (const char* line :
             {"key F3", "type out.dat", "key Enter", "key Space", "key F5", "key F6"})
            script.push_back(line);
        OrvexRun r = runOrvex(script, {}, {{"ORVEX.CFG", bytes}});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
    }
}

}  // namespace
}  // namespace orvex
