/*
 * Runs the line editor on a machine with a fake backend, checking both the returned value and what
 * was echoed on the screen. Keys already queued are used first; the rest arrive through hooks, run
 * in the order they were added, when the editor waits. That lets a hook look at the screen in the
 * middle of an entry. A refused number keeps the call going until an acceptable one is typed.
 */
#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "platform/graphics_screen.h"
#include "platform/text_screen.h"

namespace pc {
namespace {

struct LineEditorTest : ::testing::Test {
    Machine m;
    test::FakeBackend backend;
    void SetUp() override {
        initMachine(m, Adapter::Vga, "", "");
        m.backend = &backend;
        locate(m, 5, 10);
        // Colour 0 on 7 makes the attribute 0x70, which differs from the 0x07 of untouched cells.
        setTextColours(m, 0, 7);
    }
    std::string cells(int row, int column, int count) const {
        std::string s;
        for (int i = 0; i < count; ++i)
            s.push_back(static_cast<char>(cellCharacter(m, 0, row, column + i)));
        return s;
    }
};

TEST_F(LineEditorTest, EditingKeysAndEchoInTheCursorColours) {
    backend.type("abcd");
    // After two Lefts the cursor is on c, so Del leaves abd. X is inserted at the start, Backspace
    // takes the d, and Right at the end of the text does nothing.
    backend.keys({"Left", "Left", "Del", "Home", "X", "End", "Backspace", "Right", "Enter"});
    EXPECT_EQ(readLine(m, 20), "Xab");
    EXPECT_EQ(cells(5, 10, 5), "Xab  ");
    EXPECT_EQ(cellAttribute(m, 0, 5, 10), 0x70);
    EXPECT_EQ(cellAttribute(m, 0, 5, 13), 0x70);  // blanked after Backspace, in the echo colours
    EXPECT_EQ(cellAttribute(m, 0, 5, 14), 0x07);  // never reached by the entry
}

TEST_F(LineEditorTest, PendingKeysComeFirstAndTheLengthIsLimited) {
    pushKey(m, keyForCharacter('1'));
    pushKey(m, keyForCharacter('2'));
    backend.type("345");
    backend.keys({"Enter"});
    // The 5 is dropped because four characters are already there, but Enter still works.
    EXPECT_EQ(readLine(m, 4), "1234");
    EXPECT_EQ(backend.waits, 4);  // the two pending keys needed no wait
}

TEST_F(LineEditorTest, RefusedNumberShowsRedoFromStartUntilTheNextKey) {
    backend.type("1,5");
    backend.keys({"Enter"});
    // Runs when the editor waits again after refusing the entry, so the message is still on the
    // screen.
    backend.onWait.push_back([this](Machine& mm) {
        EXPECT_EQ(cells(5, 10, 15), "Redo from start");
        EXPECT_EQ(cellAttribute(mm, 0, 5, 10), 0x70);
        pushKey(mm, keyForCharacter('7'));
    });
    backend.onWait.push_back([this](Machine& mm) {
        EXPECT_EQ(cells(5, 10, 15), "7              ");  // the first key cleared the message
        pushKey(mm, {13, 28});
    });
    EXPECT_EQ(readNumber(m, 14), 7.0);
}

TEST(NumberSyntax, AcceptsTheUsualFormsAndRefusesTheRest) {
    // An empty or blank entry counts as 0, and d serves as an exponent mark like E, so 2d-1 is
    // 0.2.
    struct {
        const char* typed;
        bool accepted;
        double value;
    } cases[] = {
        {"", true, 0},        {"   ", true, 0},     {"42", true, 42},    {" -1.5 ", true, -1.5},
        {"+.25", true, 0.25}, {"1.5E2", true, 150}, {"2d-1", true, 0.2}, {"7.", true, 7},
        {"1e", false, 0},     {"1,5", false, 0},    {"abc", false, 0},   {"-", false, 0},
        {"1 2", false, 0},    {".", false, 0},
    };
    for (const auto& c : cases) {
        // A new machine for each case keeps unread keys from reaching the next one.
        Machine m;
        initMachine(m, Adapter::Vga, "", "");
        test::FakeBackend backend;
        m.backend = &backend;
        for (const char* p = c.typed; *p; ++p) pushKey(m, keyForCharacter(*p));
        pushKey(m, {13, 28});
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(readNumber(m, 20), c.value) << c.typed;
        } else {
            // refused: the editor asks again; give it "9" to finish
            backend.keys({"9", "Enter"});
            EXPECT_DOUBLE_EQ(readNumber(m, 20), 9) << c.typed;
            // One wait for the 9 and one for Enter: the key that clears the message is also the
            // first character of the new entry.
            EXPECT_EQ(backend.waits, 2) << c.typed;
        }
    }
}

TEST_F(LineEditorTest, IntegersOutsideSixteenBitsAreRefused) {
    backend.type("32768");
    backend.keys({"Enter"});
    // 32768 is one above the highest 16-bit integer, while -32768 is the lowest and is accepted.
    backend.type("-32768");
    backend.keys({"Enter"});
    EXPECT_EQ(readInteger(m, 14), -32768);
    for (const char* p = "2.5"; *p; ++p) pushKey(m, keyForCharacter(*p));
    pushKey(m, {13, 28});
    EXPECT_EQ(readInteger(m, 14), 2);  // rounded half to even
}

TEST_F(LineEditorTest, EchoesIntoGraphicsTextCells) {
    setGraphicsMode(m, GraphicsMode::Ega640x350);
    setGraphicsTextRows(m, 43);
    // In the 43-row grid this is index 40 * 80 + 55. The echo has to follow the graphics cursor
    // and be recorded in the page's text cells.
    locate(m, 41, 56);
    setTextColours(m, 15, 0);
    backend.type("3");
    backend.keys({"Enter"});
    EXPECT_EQ(readLine(m, 1), "3");
    EXPECT_EQ(m.graphics.textCells[0][40 * 80 + 55], '3');
}

}  // namespace
}  // namespace pc
