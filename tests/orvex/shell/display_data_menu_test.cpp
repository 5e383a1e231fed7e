// The display data menu, the simulator and the plots they lead to, on the real program driven
// headless.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "orvex_run.h"
#include "settings_file.h"
#include "shell/settings.h"

namespace orvex {
namespace {

using testing_support::AttrsDump;
using testing_support::Files;
using testing_support::OrvexRun;
using testing_support::runOrvex;
using testing_support::settingsFile;
using testing_support::TextDump;

constexpr double kDefaultFactor = 9.0 / 65536.0;
const char* const kExitSent = "serial send COM1 58";

bool sentExitCommand(const OrvexRun& run) {
    for (const std::string& e : run.events())
        if (e == kExitSent) return true;
    return false;
}

// Main menu F3 and the three values typed at the prompts.
std::vector<std::string> simulate(const std::string& f, const std::string& a,
                                  const std::string& e) {
    return {"key F3", "type " + f, "key Enter", "type " + a, "key Enter", "type " + e, "key Enter"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string sampleBytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t v : samples) {
        bytes += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(v) >> 8);
    }
    return bytes;
}

int16_t sampleAt(const std::string& bytes, int position) {
    const auto lo = static_cast<uint8_t>(bytes.at(2 * (position - 1)));
    const auto hi = static_cast<uint8_t>(bytes.at(2 * (position - 1) + 1));
    return static_cast<int16_t>(lo | (hi << 8));
}

// The row (8 to 9 blocks down from 5) whose bar columns 38..73 carry c1 on c7; 0 when none.
int highlightedItem(const AttrsDump& a) {
    int found = 0;
    for (int item = 1; item <= 5; ++item) {
        bool lit = true;
        for (int column = 38; column <= 73; ++column) lit = lit && a.at(4 + item, column) == 0x71;
        if (lit) {
            EXPECT_EQ(found, 0) << "two highlighted items";
            found = item;
        }
    }
    return found;
}

bool showsDisplayDataMenu(const TextDump& t) {
    return t.cells(2, 33, 20) == "╔[DISPLAY DATA MENU]" &&
           t.cells(9, 38, 25) == "<F5> Return to Main Menu.";
}

bool showsMainMenu(const TextDump& t) {
    return t.cells(10, 23, 26) == "<F1> Real Time Data Input." &&
           t.cells(5, 38, 30) != "<F1> Display Data Time Series.";
}

// The text down one column of a dump (the plot's vertical Y caption).
std::string column(const TextDump& t, int col, int fromRow, int toRow) {
    std::string out;
    for (int row = fromRow; row <= toRow; ++row) out += t.cells(row, col, 1);
    return out;
}

// The number after "NAME(" ... "=" on the first row of the dump that holds it.
double readout(const TextDump& t, const std::string& name, int* index = nullptr) {
    for (const std::u32string& r : t.rows) {
        std::string row;
        for (char32_t c : r) row += static_cast<char>(c < 128 ? c : '?');
        const size_t at = row.find(" " + name + "(");
        if (at == std::string::npos) continue;
        const size_t close = row.find(')', at);
        if (index != nullptr) *index = std::stoi(row.substr(at + name.size() + 2));
        return std::stod(row.substr(row.find('=', close) + 1));
    }
    ADD_FAILURE() << "no read-out " << name;
    return NAN;
}

TEST(DisplayDataMenu, ScreenAfterTheSimulator) {
    OrvexRun run = runOrvex(simulate("10", "1", "0") +
                            std::vector<std::string>{"text t", "attrs a", "key F5"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const TextDump t = run.text("t");
    EXPECT_EQ(t.cells(2, 33, 47), "╔[DISPLAY DATA MENU]══════════════════════════╗");
    EXPECT_EQ(t.cells(3, 33, 47), "║                                             ║");
    EXPECT_EQ(t.cells(5, 33, 47), "║    <F1> Display Data Time Series.           ║");
    EXPECT_EQ(t.cells(6, 33, 47), "║    <F2> Display Data FFT.                   ║");
    EXPECT_EQ(t.cells(7, 33, 47), "║    <F3> Write Data to File.                 ║");
    EXPECT_EQ(t.cells(8, 33, 47), "║                                             ║");
    EXPECT_EQ(t.cells(9, 33, 47), "║    <F5> Return to Main Menu.                ║");
    EXPECT_EQ(t.cells(12, 33, 47), "╚═════════════════════════════════════════════╝");
    // Over the main menu, whose left part stays in view.
    EXPECT_EQ(t.cells(10, 20, 14), "║  <F1> Real ║");
    EXPECT_EQ(t.cells(23, 4, 40), "To select, press the desired function ke");

    const AttrsDump a = run.attrs("a");
    EXPECT_EQ(highlightedItem(a), 1);
    EXPECT_EQ(a.at(5, 37), 0x1E);
    EXPECT_EQ(a.at(5, 74), 0x1E);
    EXPECT_EQ(a.at(6, 38), 0x1E);
    EXPECT_EQ(a.at(2, 35), 0x1F);  // the title in c15
}

// In black and white the window has no shadow: the cells beside and below it keep the
// background's attribute.
TEST(DisplayDataMenu, BlackAndWhiteHasNoShadow) {
    OrvexRun colour =
        runOrvex(simulate("10", "1", "0") + std::vector<std::string>{"attrs a", "key F5"});
    OrvexRun mono =
        runOrvex(simulate("10", "1", "0") + std::vector<std::string>{"attrs a", "key F5"}, {"/B"});
    ASSERT_EQ(mono.status, 0) << mono.errors;
    const AttrsDump c = colour.attrs("a"), b = mono.attrs("a");
    EXPECT_NE(c.at(13, 40), c.at(20, 79));  // the shadow under the window
    for (int row = 3; row <= 13; ++row) EXPECT_EQ(b.at(row, 79), b.at(20, 79)) << row;
    for (int col = 35; col <= 79; ++col) EXPECT_EQ(b.at(13, col), b.at(20, 79)) << col;
    EXPECT_NE(b.at(5, 38), b.at(6, 38));  // the bar still stands out on item 1
}

// The plot on a CGA screen turns the display black and white for the rest of the run: the
// simulator after it repaints the help rows blank and its window has no shadow. A plot on
// the EGA/VGA screen changes nothing.
TEST(DisplayDataMenu, CgaPlotLeavesTheDisplayBlackAndWhite) {
    struct Case {
        const char* layout;
        const char* helpRow;
        bool shadow;
    };
    const Case cases[] = {{"", "▓▓▓▓▓▓▓▓▓▓", true}, {"/CGA", "          ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        std::vector<std::string> args;
        if (*c.layout != '\0') args.push_back(c.layout);
        OrvexRun run =
            runOrvex(simulate("10", "1", "0") +
                         std::vector<std::string>{"key F1", "key Esc", "key F5", "key F3", "text t",
                                                  "attrs a"} +
                         std::vector<std::string>{"type 1", "key Enter", "type 1", "key Enter",
                                                  "type 0", "key Enter", "key F5", "key F6"},
                     args);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.text("t").cells(23, 1, 10), c.helpRow);
        const AttrsDump a = run.attrs("a");
        // The shadow dims the two columns left of the window and the row below it.
        EXPECT_EQ(a.at(4, 1) != a.at(4, 70), c.shadow);
    }
}

TEST(DisplayDataMenu, KeysThatStay) {
    struct Case {
        std::vector<std::string> keys;
        int item;
    };
    const Case cases[] = {
        {{"key q"}, 1},
        {{"key F4"}, 1},
        {{"key x"}, 1},
        {{"click middle"}, 1},
        {{"key Down Down Down", "key Enter"}, 4},  // Enter on the empty item
        {{"key Down Down Down Down Down Down", "key Up"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.back());
        OrvexRun run = runOrvex(simulate("10", "1", "0") + c.keys +
                                std::vector<std::string>{"text t", "attrs a"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_FALSE(sentExitCommand(run));
        EXPECT_TRUE(showsDisplayDataMenu(run.text("t")));
        EXPECT_EQ(highlightedItem(run.attrs("a")), c.item);
    }
}

TEST(DisplayDataMenu, KeysThatLeave) {
    for (const char* key : {"key F5", "key Esc", "click right", "key Down Down Down Down"}) {
        SCOPED_TRACE(key);
        std::vector<std::string> keys{key};
        if (std::string(key) == "key Down Down Down Down") keys.push_back("key Enter");
        OrvexRun run = runOrvex(simulate("10", "1", "0") + keys +
                                std::vector<std::string>{"text t", "attrs a"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_FALSE(sentExitCommand(run));
        EXPECT_TRUE(showsMainMenu(run.text("t")));
        EXPECT_EQ(run.attrs("a").at(10, 23), 0x71);  // the main menu's bar on item 1
    }
    OrvexRun run = runOrvex(simulate("10", "1", "0") + std::vector<std::string>{"key Q", "text t"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(sentExitCommand(run));
}

// After a plot the menu comes back with the bar on item 1, whichever item was chosen.
TEST(DisplayDataMenu, BarBackOnItemOneAfterAPlot) {
    const std::vector<std::vector<std::string>> cases = {
        {"key Down", "key Enter", "key Esc"},
        {"key Down Down", "key F1", "key Esc"},
        {"key F2", "key Esc"},
        {"click left", "key Esc"},  // the left button acts as Enter on item 1
    };
    for (const auto& keys : cases) {
        SCOPED_TRACE(keys.front());
        OrvexRun run = runOrvex(simulate("10", "1", "0") + keys +
                                std::vector<std::string>{"text t", "attrs a", "key F5"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(showsDisplayDataMenu(run.text("t")));
        EXPECT_EQ(highlightedItem(run.attrs("a")), 1);
    }
}

// Samples from -100 to 300 counts read from a file: in counts the range is widened to -300 to
// 500; any non-zero factor, a negative one too, gives volts.
TEST(DisplayDataMenu, TimeSeriesInCountsOrVolts) {
    std::vector<int16_t> samples(2048);
    for (int i = 0; i < 2048; ++i) samples[i] = static_cast<int16_t>(-100 + 4 * (i % 101));
    struct Case {
        double factor;
        const char* caption;
        const char* top;
        const char* bottom;
    };
    const Case cases[] = {
        {0.0, "AMPLITUDE IN COUNTS", "500.00000", "-300.00000"},
        {-0.5, "AMPLITUDE IN VOLTS", "150.00000", "-250.00000"},
        {0.25, "AMPLITUDE IN VOLTS", "125.00000", "-75.00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption + std::string(" ") + std::to_string(c.factor));
        Settings s;
        s.voltsPerCount = c.factor;
        Files files = settingsFile(s);
        files.push_back({"D.DAT", sampleBytes(samples)});
        OrvexRun run = runOrvex({"key F2", "type D.DAT", "key Enter", "key F1", "text p", "key Esc",
                                 "text m", "key F5"},
                                {}, files);
        ASSERT_EQ(run.status, 0) << run.errors;
        const TextDump p = run.text("p");
        EXPECT_NE(p.row(1).find("DATA TIME SERIES"), std::string::npos);
        const std::string caption = column(p, 1, 5, 40);
        EXPECT_NE(caption.find(std::string("Y AXIS | ") + c.caption), std::string::npos) << caption;
        EXPECT_NE(p.row(3).find(c.top), std::string::npos) << p.row(3);
        EXPECT_NE(p.row(35).find(c.bottom), std::string::npos) << p.row(35);
        // 2048 samples at 200 per second: 0 to 10.235 s.
        EXPECT_NE(p.row(36).find("0.000E+00"), std::string::npos) << p.row(36);
        EXPECT_NE(p.row(36).find("10.23500"), std::string::npos) << p.row(36);
        EXPECT_NE(p.row(38).find("X AXIS - TIME IN SEC"), std::string::npos);
        EXPECT_EQ(readout(p, "Y"), samples[0] * (c.factor == 0 ? 1 : c.factor));
        EXPECT_TRUE(showsDisplayDataMenu(run.text("m")));
    }
}

// The simulated 1 V sine at 12.5 Hz has its peak in the bin 128 steps of 200 / 2048 Hz above
// 0 Hz, with the power of the windowed, unscaled transform there less the 90 dB offset. The
// expected value is computed here from the samples by the definition of that bin.
double expectedPeakPower() {
    const int n = 2048;
    std::vector<double> x(n);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double s = std::sin(i * (6.283185307179586 / 200 * 12.5));
        x[i] = std::nearbyint(s / kDefaultFactor) * kDefaultFactor;
        sum += x[i];
    }
    std::complex<long double> bin = 0;
    for (int i = 0; i < n; ++i) {
        const int k = i < n / 2 ? n / 2 - i : i + 1 - n / 2;
        const double w = std::pow(1 + std::cos(k * 3.141592653589793 / (n / 2)), 2);
        bin += static_cast<long double>((x[i] - sum / n) * w) *
               std::polar(1.0L, 6.283185307179586476925L * ((i * 128L) % n) / n);
    }
    return 10 * std::log10(static_cast<double>(std::norm(bin))) - 90.0;
}

TEST(SpectrumPlot, SimulatedSinePeakInBothLayouts) {
    // From bin 1: one step, then twelve tenfold steps while keys keep coming, then six single
    // steps with pauses between them reach bin 129.
    std::vector<std::string> moves{"key Right", "wait 0.2"};
    for (int k = 0; k < 13; ++k) moves.push_back("key Right");
    moves.push_back("wait 0.2");
    for (int k = 0; k < 6; ++k) {
        moves.push_back("key Right");
        moves.push_back("wait 0.2");
    }
    const double expected = expectedPeakPower();
    EXPECT_NEAR(expected, -26.28, 0.01);
    for (const char* layout : {"", "/CGA"}) {
        SCOPED_TRACE(layout);
        std::vector<std::string> args;
        if (*layout != '\0') args.push_back(layout);
        OrvexRun run = runOrvex(simulate("12.5", "1", "0") +
                                    std::vector<std::string>{"key F2", "text start"} + moves +
                                    std::vector<std::string>{"text peak", "key Right", "wait 0.2",
                                                             "text after", "key Esc", "key F5"},
                                args);
        ASSERT_EQ(run.status, 0) << run.errors;
        const TextDump start = run.text("start");
        EXPECT_NE(start.row(1).find("TEST DATA POWER SPECTRUM"), std::string::npos);
        int index = 0;
        EXPECT_EQ(readout(start, "X", &index), 0.0);
        EXPECT_EQ(index, 1);

        const TextDump peak = run.text("peak");
        EXPECT_EQ(readout(peak, "X", &index), 12.5);
        EXPECT_EQ(index, 129);
        const double power = readout(peak, "Y");
        EXPECT_NEAR(power, expected, 1e-6);
        // The next bin is lower: this is the peak.
        EXPECT_LT(readout(run.text("after"), "Y"), power - 3);
    }
}

TEST(SpectrumPlot, FixedRangeAndCaptions) {
    OrvexRun run = runOrvex(simulate("12.5", "1", "0.001") +
                            std::vector<std::string>{"key F2", "text p", "key Esc", "key F5"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const TextDump p = run.text("p");
    EXPECT_NE(column(p, 1, 5, 40).find("Y AXIS | POWER IN dB"), std::string::npos);
    EXPECT_NE(p.row(38).find("X AXIS - FREQUENCY IN Hz"), std::string::npos);
    EXPECT_NE(p.row(3).find("0.000E+00"), std::string::npos) << p.row(3);
    EXPECT_NE(p.row(35).find("-200.00000"), std::string::npos) << p.row(35);
    // 1024 bins from 0 to 99.90234375 Hz.
    EXPECT_NE(p.row(36).find("99.90234"), std::string::npos) << p.row(36);
}

// With every sample equal the mean removal leaves no power: every bin is at -200 dB and the
// plot shows that flat line without failing; the time series of the block is a flat line too.
TEST(SpectrumPlot, ConstantBlockLiesAtTheFloor) {
    OrvexRun run = runOrvex(simulate("0", "0.5", "0") +
                            std::vector<std::string>{"key F2", "text p", "key Right", "wait 0.2",
                                                     "text q", "key Esc", "key F1", "text t",
                                                     "key Esc", "text m", "key F5"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readout(run.text("p"), "Y"), -200.0);
    EXPECT_EQ(readout(run.text("q"), "Y"), -200.0);
    EXPECT_NEAR(readout(run.text("t"), "Y"), 3641 * kDefaultFactor, 1e-9);
    EXPECT_TRUE(showsDisplayDataMenu(run.text("m")));
}

TEST(Simulator, WindowPromptsAndRefusedEntry) {
    OrvexRun run = runOrvex({"key F3", "text first", "attrs first.a", "type 1e999", "key Enter",
                             "text redo", "type 10", "key Enter", "type 1", "key Enter",
                             "text third", "attrs third.a", "key Enter", "text menu", "key F5"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const TextDump first = run.text("first");
    EXPECT_EQ(first.cells(2, 3, 30), "╔[INPUT DATA SIMULATION]══════");
    EXPECT_EQ(first.cells(4, 6, 38), "ENTER SIGNAL FREQUENCY (Hertz)      - ");
    EXPECT_EQ(first.cells(6, 6, 38), std::string(38, ' '));
    EXPECT_EQ(first.cells(14, 3, 3), "╚══");
    EXPECT_EQ(first.cells(23, 1, 10), "▓▓▓▓▓▓▓▓▓▓");  // the help rows back to the background
    const AttrsDump a = run.attrs("first.a");
    EXPECT_EQ(a.at(4, 6), 0x2F);  // c15 on c2
    EXPECT_EQ(a.at(2, 3), 0x2F);

    EXPECT_EQ(run.text("redo").cells(4, 44, 15), "Redo from start");
    const TextDump third = run.text("third");
    EXPECT_EQ(third.cells(4, 6, 42), "ENTER SIGNAL FREQUENCY (Hertz)      - 10  ");
    EXPECT_EQ(third.cells(6, 6, 41), "ENTER SIGNAL AMPLITUDE (Volts Peak) - 1  ");
    EXPECT_EQ(third.cells(8, 6, 38), "ENTER NOISE  AMPLITUDE (Volts Peak) - ");
    // The refusal ran past the window; its border and shadow are back once a value is taken.
    EXPECT_EQ(third.cells(4, 56, 3), first.cells(4, 56, 3));
    EXPECT_EQ(third.cells(4, 56, 1), "║");
    const AttrsDump thirdAttrs = run.attrs("third.a");
    for (int column = 56; column <= 58; ++column)
        EXPECT_EQ(thirdAttrs.at(4, column), a.at(4, column)) << "column " << column;
    EXPECT_TRUE(showsDisplayDataMenu(run.text("menu")));
}

// The simulated block written with F3 holds the sine in counts.
TEST(Simulator, BlockWrittenToAFile) {
    OrvexRun run = runOrvex(simulate("10", "1", "0") +
                            std::vector<std::string>{"key F3", "type OUT.DAT", "key Enter",
                                                     "text m", "attrs a", "key F5"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string bytes = run.file("OUT.DAT");
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(sampleAt(bytes, 1), 0);
    EXPECT_EQ(sampleAt(bytes, 6), 7282);
    EXPECT_EQ(sampleAt(bytes, 16), -7282);
    for (int i = 21; i <= 2048; ++i) ASSERT_EQ(sampleAt(bytes, i), sampleAt(bytes, i - 20)) << i;
    EXPECT_TRUE(showsDisplayDataMenu(run.text("m")));
    EXPECT_EQ(highlightedItem(run.attrs("a")), 1);
}

TEST(Simulator, ZeroFactorIsRefused) {
    Settings s;
    s.voltsPerCount = 0;
    OrvexRun run = runOrvex({"key F3", "text message", "key Enter", "text t", "attrs a", "key F6"},
                            {}, settingsFile(s));
    ASSERT_EQ(run.status, 0) << run.errors;
    const TextDump message = run.text("message");
    EXPECT_EQ(message.row(24).substr(0, 53),
              "DATA TO VOLTAGE FACTOR IS 0: NO DATA CAN BE SIMULATED");
    EXPECT_NE(message.cells(2, 3, 2), "╔[");  // no simulator window
    const TextDump t = run.text("t");
    EXPECT_TRUE(showsMainMenu(t));
    EXPECT_EQ(t.cells(23, 4, 9), "To select");
    EXPECT_EQ(run.attrs("a").at(10, 23), 0x71);
}

// A set size from the settings file that is not a power of two, or a single sample, still
// simulates and plots as a time series, but has no spectrum: the menu says so and stays.
TEST(SpectrumPlot, SetSizeWithoutASpectrumIsRefused) {
    struct Case {
        int16_t setSize;
        const char* message;
        const char* lastTime;  // the right end of the time axis
    };
    const Case cases[] = {
        {1000, "ARRAY DIMENSION SHOULD BE 2^M: THE SAMPLE SET SIZE IS 1000", "4.99500"},
        {1, "THE SAMPLE SET SIZE IS 1: A SPECTRUM NEEDS AT LEAST 2 SAMPLES.", "0.50000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setSize);
        Settings s;
        s.setSize = c.setSize;
        OrvexRun run = runOrvex(
            simulate("10", "1", "0") +
                std::vector<std::string>{"key F2", "text message", "key Enter", "text m", "attrs a",
                                         "key F1", "text p", "key Esc", "key F5"},
            {}, settingsFile(s));
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::string message = c.message;
        EXPECT_EQ(run.text("message").row(24).substr(0, message.size()), message);
        EXPECT_TRUE(showsDisplayDataMenu(run.text("m")));
        EXPECT_EQ(highlightedItem(run.attrs("a")), 1);
        EXPECT_NE(run.text("p").row(36).find(c.lastTime), std::string::npos)
            << run.text("p").row(36);
    }
}

}  // namespace
}  // namespace orvex
