// The setup menu run in-process: what reaches the two settings instances and the file, the
// mouse in the list editors, and a save that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "screen_fixture.h"
#include "shell/settings.h"
#include "shell/setup_menu.h"

namespace orvex {
namespace {

using testing_support::readBytes;
using testing_support::ScreenFixture;
using testing_support::WorkDirectory;

struct SetupMenuScreen : ScreenFixture, ::testing::Test {
    WorkDirectory dir;
    // The pointer on the cell (row, column) of the text screen.
    void pointTo(int row, int column) {
        then([row, column](pc::Machine& mm) {
            pc::mouseMoved(mm, (column - 1) * 8 + 3, (row - 1) * 8 + 3);
        });
    }
};

TEST_F(SetupMenuScreen, TheSetSizeReachesTheSavedInstanceWhenItsEditorEndsEitherWay) {
    keys({"Down", "Enter", "Up", "Enter"});  // 1024 accepted
    keys({"Enter", "Down", "Down", "Esc"});  // 4096 cancelled
    keys({"Esc"});
    p.savedSettings.setSize = 77;
    EXPECT_EQ(showSetupMenu(p, m), Screen::MainMenu);
    EXPECT_EQ(p.currentSettings.setSize, 1024);
    EXPECT_EQ(p.currentSettings.setSizeIndex, 4);
    EXPECT_EQ(p.savedSettings.setSize, 1024);
    // Only the set size: the saved instance is otherwise untouched.
    EXPECT_EQ(p.savedSettings.setSizeIndex, Settings{}.setSizeIndex);
    EXPECT_FALSE(std::filesystem::exists("ORVEX.CFG"));  // Esc writes nothing
}

TEST_F(SetupMenuScreen, TheMouseMovesTheListAndItsButtonsAcceptOrCancel) {
    // Item 2: the pointer is put on row 10 at each step; a row up is Up, a row down is Down.
    keys({"Down"});
    click(pc::kLeftButton);
    pointTo(9, 47);  // Up: 1024
    pointTo(9, 47);  // put back on row 10 first, so Up again: 512
    then([this](pc::Machine&) { EXPECT_EQ(cells(6, 47, 14), "           512"); });
    pointTo(10, 50);  // along the row: nothing
    click(pc::kLeftButton);
    // Item 12, the COM port: Down to 2, then the right button keeps 1.
    keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down"});
    click(pc::kLeftButton);
    pointTo(11, 47);
    then([this](pc::Machine&) { EXPECT_EQ(cells(16, 47, 14), "             2"); });
    click(pc::kRightButton);
    then([this](pc::Machine&) { EXPECT_EQ(cells(16, 47, 14), "             1"); });
    click(pc::kRightButton);  // leaves the menu
    EXPECT_EQ(showSetupMenu(p, m), Screen::MainMenu);
    EXPECT_EQ(p.currentSettings.setSize, 512);
    EXPECT_EQ(p.currentSettings.comPort, 1);
    EXPECT_TRUE(backend.actions.empty());
}

TEST_F(SetupMenuScreen, ARefusedOffsetRingsAndKeepsTheValueBeforeIt) {
    p.currentSettings.displayOffset = 12;
    keys({"Down", "Down", "Down", "Down", "Down", "Enter"});  // item 9
    then([](pc::Machine& mm) {
        // The entry's cursor is on view at the start of the value field.
        EXPECT_TRUE(mm.text.cursorVisible);
        EXPECT_EQ(mm.text.cursorRow, 13);
        EXPECT_EQ(mm.text.cursorColumn, 47);
        for (char c : std::string("1024")) pc::pushKey(mm, pc::keyForCharacter(c));
        pc::pushKey(mm, {13, 28});
    });
    keys({"Enter"});  // Enter alone after the bell keeps the value from before
    keys({"Esc"});
    EXPECT_EQ(showSetupMenu(p, m), Screen::MainMenu);
    EXPECT_EQ(backend.beeps, 1);
    EXPECT_EQ(p.currentSettings.displayOffset, 12);
    EXPECT_EQ(cells(13, 47, 14), "            12");
    EXPECT_FALSE(m.text.cursorVisible);
}

TEST_F(SetupMenuScreen, SaveWritesTheFileAndAFailedSaveSaysWhy) {
    keys({"Down", "Down", "Down", "Enter"});  // item 4
    line("77.5");
    keys({"S"});
    EXPECT_EQ(showSetupMenu(p, m), Screen::MainMenu);
    EXPECT_EQ(p.savedSettings, p.currentSettings);
    EXPECT_EQ(p.currentSettings.fullScaleDbOffset, 77.5);
    SettingsRecord record = encodeSettings(p.currentSettings);
    EXPECT_EQ(readBytes("ORVEX.CFG"), std::string(record.begin(), record.end()));

    std::filesystem::remove("ORVEX.CFG");
    std::filesystem::create_directory("ORVEX.CFG");
    keys({"s"});
    then([this](pc::Machine& mm) {
        const std::string text = "ORVEX.CFG: cannot save: Is a directory";
        EXPECT_EQ(row(24), text + std::string(80 - text.size(), ' '));
        pc::pushKey(mm, {13, 28});
    });
    EXPECT_EQ(showSetupMenu(p, m), Screen::MainMenu);
    EXPECT_TRUE(std::filesystem::is_directory("ORVEX.CFG"));
    EXPECT_TRUE(backend.actions.empty());
}

}  // namespace
}  // namespace orvex
