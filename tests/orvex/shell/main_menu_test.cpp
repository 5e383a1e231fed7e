// The main menu of the real program, driven headless.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontend/render.h"
#include "orvex_run.h"

namespace orvex {
namespace {

using testing_support::AttrsDump;
using testing_support::OrvexRun;
using testing_support::runOrvex;

const std::string kShade80 = [] {
    std::string s;
    for (int k = 0; k < 80; ++k) s += "▓";
    return s;
}();

const char* const kExitSent = "serial send COM1 58";

// Row (10 to 15) whose bar columns carry the highlight attribute c1 on c7; 0 when none does.
int highlightedRow(const AttrsDump& a) {
    int found = 0;
    for (int row = 10; row <= 15; ++row) {
        bool lit = true;
        for (int column = 23; column <= 58; ++column) lit = lit && a.at(row, column) == 0x71;
        if (lit) {
            EXPECT_EQ(found, 0) << "two highlighted rows";
            found = row;
        }
    }
    return found;
}

bool sentExitCommand(const OrvexRun& run) {
    for (const std::string& e : run.events())
        if (e == kExitSent) return true;
    return false;
}

TEST(MainMenu, ShowsItsTextsInTheirColours) {
    OrvexRun run = runOrvex({"text menu.txt", "attrs menu.attrs", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    auto t = run.text("menu.txt");
    for (int row : {1, 7, 18, 22}) EXPECT_EQ(t.row(row), kShade80) << row;
    EXPECT_EQ(t.cells(8, 18, 46), "▓▓╔[ZAN DATA DISPLAY 2.22 MAIN MENU]═══════╗▓▓");
    EXPECT_EQ(t.cells(9, 20, 42), "║                                        ║");
    EXPECT_EQ(t.cells(10, 20, 42), "║  <F1> Real Time Data Input.            ║");
    EXPECT_EQ(t.cells(11, 20, 42), "║  <F2> Data Input From File.            ║");
    EXPECT_EQ(t.cells(12, 20, 42), "║  <F3> Simulated Data Input.            ║");
    EXPECT_EQ(t.cells(13, 20, 42), "║  <F4> Setup Menu.                      ║");
    EXPECT_EQ(t.cells(14, 20, 42), "║                                        ║");
    EXPECT_EQ(t.cells(15, 20, 42), "║  <F6> Exit Program.                    ║");
    EXPECT_EQ(t.cells(17, 20, 42), "╚════════════════════════════════════════╝");
    EXPECT_EQ(t.row(23),
              "   To select, press the desired function key or use the arrow keys or a mouse   ");
    EXPECT_EQ(t.row(24),
              "   to position the highlight over a choice and press ENTER or  click the LEFT   ");
    EXPECT_EQ(t.row(25),
              "   mouse button.                                                                ");

    auto a = run.attrs("menu.attrs");
    EXPECT_EQ(a.at(1, 1), 0x17);
    EXPECT_EQ(a.at(8, 20), 0x1E);  // border c14 on c1
    EXPECT_EQ(a.at(8, 21), 0x1E);  // "[" keeps the border's colour
    for (int column = 22; column <= 52; ++column) EXPECT_EQ(a.at(8, column), 0x1F) << column;
    EXPECT_EQ(a.at(8, 53), 0x1E);
    EXPECT_EQ(a.at(11, 23), 0x1E);
    EXPECT_EQ(a.at(14, 40), 0x1E);
    EXPECT_EQ(highlightedRow(a), 10);
    EXPECT_EQ(a.at(10, 22), 0x1E);  // the bar covers columns 23 to 58 only
    EXPECT_EQ(a.at(10, 59), 0x1E);
    // Dimmed shadow two columns left and one row down; the shade stays readable.
    for (int row = 9; row <= 17; ++row) EXPECT_EQ(a.at(row, 18), 0x08) << row;
    EXPECT_EQ(a.at(18, 18), 0x08);
    EXPECT_EQ(a.at(18, 59), 0x08);
    EXPECT_EQ(a.at(18, 60), 0x17);
    EXPECT_EQ(a.at(8, 19), 0x17);
    EXPECT_EQ(a.at(23, 1), 0x17);
}

TEST(MainMenu, ScreenshotShowsTheHighlightBar) {
    OrvexRun run = runOrvex({"shot menu.png", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    auto shot = run.shot("menu.png");
    ASSERT_GT(shot.width, 0);
    int cellWidth = shot.width / 80, cellHeight = shot.height / 25;
    auto cellCentre = [&](int row, int column) {
        return shot.at((column - 1) * cellWidth + cellWidth / 2,
                       (row - 1) * cellHeight + cellHeight / 2);
    };
    EXPECT_EQ(cellCentre(10, 55), pc::paletteColour(7));  // blank cell of the bar
    EXPECT_EQ(cellCentre(11, 55), pc::paletteColour(1));  // blank cell of item 2
    // A shadow cell keeps its shade character in dark grey on black.
    std::set<uint32_t> colours;
    for (int y = 11 * cellHeight; y < 12 * cellHeight; ++y)
        for (int x = 18 * cellWidth; x < 19 * cellWidth; ++x) colours.insert(shot.at(x, y));
    EXPECT_EQ(colours, (std::set<uint32_t>{pc::paletteColour(0), pc::paletteColour(8)}));
}

TEST(MainMenu, ArrowsAndKeypadMoveTheBarWithoutWrapping) {
    OrvexRun run = runOrvex({"key Up", "attrs 0", "key Down", "attrs 1", "key Keypad2", "attrs 2",
                             "key Keypad8", "attrs 3", "key Down Down Down Down Down Down",
                             "attrs 4", "key Down", "attrs 5", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    struct {
        const char* dump;
        int row;
    } expected[] = {{"0", 10}, {"1", 11}, {"2", 12}, {"3", 11}, {"4", 15}, {"5", 15}};
    for (auto e : expected) EXPECT_EQ(highlightedRow(run.attrs(e.dump)), e.row) << e.dump;
    // The bar rests on the empty item 5 on the way.
    OrvexRun toFive = runOrvex({"key Down Down Down Down", "attrs a", "text t", "key F6"});
    EXPECT_EQ(highlightedRow(toFive.attrs("a")), 14);
    EXPECT_EQ(toFive.text("t").cells(14, 21, 40), std::string(40, ' '));
}

TEST(MainMenu, MouseRowsMoveTheBarAndButtonsSelectOrLeave) {
    // The pointer starts on item 1 at pixel (179, 75); a row is 8 pixels.
    OrvexRun run =
        runOrvex({"mouse 179 83", "attrs down", "mouse 400 83", "attrs sideways", "mouse 400 75",
                  "attrs up", "mouse 179 91", "click left", "key Enter", "attrs back",
                  "click right"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(highlightedRow(run.attrs("down")), 11);
    EXPECT_EQ(highlightedRow(run.attrs("sideways")), 11);
    EXPECT_EQ(highlightedRow(run.attrs("up")), 10);
    // The click chose item 2, whose file prompt an empty name leaves for the main menu with
    // the bar on item 1.
    EXPECT_EQ(highlightedRow(run.attrs("back")), 10);
    EXPECT_TRUE(sentExitCommand(run));
}

TEST(MainMenu, WithoutAMouseDriverThePointerAndButtonsDoNothing) {
    OrvexRun run =
        runOrvex({"mouse 179 91", "click right", "click left", "attrs a"}, {"--no-mouse"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(highlightedRow(run.attrs("a")), 10);
    EXPECT_FALSE(sentExitCommand(run));
}

TEST(MainMenu, KeysThatLeave) {
    const std::vector<std::vector<std::string>> scripts = {
        {"key F6"},
        {"key Esc"},
        {"key Q"},
        {"click right"},
        {"key Down Down Down Down Down", "key Enter"},  // Enter on item 6
        // Row by row down to item 6, then a left click.
        {"mouse 179 83", "mouse 179 91", "mouse 179 99", "mouse 179 107", "mouse 179 115",
         "click left"},
    };
    for (const auto& script : scripts) {
        OrvexRun run = runOrvex(script);
        SCOPED_TRACE(script.front());
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(sentExitCommand(run));
    }
}

TEST(MainMenu, KeysThatStay) {
    const std::vector<std::vector<std::string>> scripts = {
        {"key q"},
        {"key F5"},
        {"key x"},
        {"key Shift+F6"},  // the modified function keys are keys of their own
        {"key Ctrl+F6"},
        {"key Alt+F6"},
        {"key Shift+F1"},
        {"click middle"},
        {"key Down Down Down Down", "key Enter"},  // Enter on the empty item 5
        {"key F1", "key Esc"},  // the live trace, left while it waits for the recorder
        {"key F2", "key Enter"},  // an empty file name
        {"key F4", "key Esc"},
        {"key Down", "key Enter", "key Enter"},
    };
    for (auto script : scripts) {
        SCOPED_TRACE(script.back());
        script.push_back("text t");
        script.push_back("attrs a");
        OrvexRun run = runOrvex(script);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_FALSE(sentExitCommand(run));
        EXPECT_EQ(run.text("t").cells(15, 23, 18), "<F6> Exit Program.");
        EXPECT_EQ(highlightedRow(run.attrs("a")), script[0] == "key Down Down Down Down" ? 14 : 10);
    }
}

TEST(MainMenu, BlackAndWhiteSwitch) {
    for (const char* word : {"/B", "/b", "/BLUE"}) {
        SCOPED_TRACE(word);
        OrvexRun run = runOrvex({"text t", "attrs a", "key F6"}, {word});
        ASSERT_EQ(run.status, 0) << run.errors;
        auto t = run.text("t");
        EXPECT_EQ(t.row(1), std::string(80, ' '));
        EXPECT_EQ(t.cells(8, 18, 3), "  ╔");
        auto a = run.attrs("a");
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                uint8_t v = a.at(row, column);
                ASSERT_TRUE((v & 0x0F) == 0 || (v & 0x0F) == 0x0F) << row << "," << column;
                ASSERT_TRUE((v >> 4) == 0 || (v >> 4) == 0x0F) << row << "," << column;
            }
        EXPECT_EQ(a.at(1, 1), 0x0F);
        EXPECT_EQ(a.at(12, 18), 0x0F);  // no shadow
        EXPECT_EQ(a.at(10, 23), 0xF0);  // bright background, not blinking
    }
    // A "/B" inside the value of one of our options is not the switch.
    OrvexRun run = runOrvex({"text t", "key F6"}, {"--com2=/Bdev/none"});
    EXPECT_EQ(run.text("t").row(1), kShade80);
}

}  // namespace
}  // namespace orvex
