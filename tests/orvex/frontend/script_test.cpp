/*
 * Feeds script text to parseScript and checks the commands or the error that come back. One script
 * with every command shows how arguments become keys, coordinates, seconds and file names, and
 * which of the resulting commands count as input. A table of faulty lines then checks that parsing
 * fails with a message that starts with the line number.
 */
#include "frontend/script.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

using K = ScriptCommand::Kind;

TEST(Script, ParsesEveryCommand) {
    const char* text =
        "# a comment\n"
        "\n"
        "key F4 a Keypad8\n"
        "type  two  blanks \r\n"
        "   mouse 100 -5\n"
        "click middle\n"
        "wait 0.25\n"
        "shot menu one.png\n"
        "text t.txt\n"
        "attrs a.txt\n"
        "quit\n";
    std::vector<ScriptCommand> c;
    std::string error;
    ASSERT_TRUE(parseScript(text, c, error)) << error;
    ASSERT_EQ(c.size(), 9u);
    EXPECT_EQ(c[0].kind, K::Key);
    // Comments and blank lines produce no command but still count as lines.
    EXPECT_EQ(c[0].lineNumber, 3);
    ASSERT_EQ(c[0].keys.size(), 3u);
    // Function keys have consecutive scan codes from F1 at 59, so F4 is 62.
    EXPECT_EQ(c[0].keys[0].scan, 59 + 3);
    EXPECT_EQ(c[0].keys[2].ascii, '8');
    EXPECT_EQ(c[1].kind, K::Type);
    std::string typed;
    for (const Key& k : c[1].keys) typed.push_back(static_cast<char>(k.ascii));
    // Only the one blank after the command word is dropped; further blanks belong to the text, and
    // the carriage return does not.
    EXPECT_EQ(typed, " two  blanks ");
    EXPECT_EQ(c[2].kind, K::Mouse);
    EXPECT_EQ(c[2].x, 100);
    EXPECT_EQ(c[2].y, -5);
    EXPECT_EQ(c[3].button, kMiddleButton);
    EXPECT_DOUBLE_EQ(c[4].seconds, 0.25);
    EXPECT_EQ(c[5].kind, K::Shot);
    EXPECT_EQ(c[5].file, "menu one.png");
    EXPECT_EQ(c[6].kind, K::Text);
    EXPECT_EQ(c[7].kind, K::Attrs);
    EXPECT_EQ(c[8].kind, K::Quit);
    EXPECT_TRUE(givesInput(c[0]) && givesInput(c[1]) && givesInput(c[2]) && givesInput(c[3]));
    EXPECT_FALSE(givesInput(c[4]) || givesInput(c[5]) || givesInput(c[8]));
}

TEST(Script, BadLinesNameTheirLineNumber) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"key\n", "line 1: "},
        {"key F1\nkey F13\n", "line 2: unknown key name 'F13'"},
        {"# x\n\nbogus 1\n", "line 3: unknown command 'bogus'"},
        {"type\n", "line 1: "},
        {"mouse 10\n", "line 1: "},
        {"mouse 10 y\n", "line 1: "},
        {"click both\n", "line 1: "},
        {"wait -1\n", "line 1: "},
        {"wait soon\n", "line 1: "},
        {"shot\n", "line 1: "},
        {"quit now\n", "line 1: "},
        {"Key F1\n", "line 1: unknown command 'Key'"},
    };
    for (const auto& c : cases) {
        std::vector<ScriptCommand> commands;
        std::string error;
        EXPECT_FALSE(parseScript(c.text, commands, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.text << " gave " << error;
    }
}

}  // namespace
}  // namespace pc
