// Reading a sample file from the main menu of the real program, driven headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex_run.h"

namespace orvex {
namespace {

using testing_support::OrvexRun;
using testing_support::runOrvex;
using testing_support::TextDump;

const std::string kBlank80(80, ' ');

// Text starts in column 20 and is padded to column 80. It may hold at most 61 characters: with
// more, the unsigned 80 - size() wraps to a huge count.
std::string row24(const std::string& text) {
    std::string line = std::string(19, ' ') + text;
    return line + std::string(80 - line.size(), ' ');
}

// Row 24 also carries the prompt and the question, so its help text is checked along with the menu
// entry: the menu counts as back once that row is restored.
bool inMainMenu(const TextDump& t) {
    return t.cells(15, 23, 18) == "<F6> Exit Program." &&
           t.cells(24, 1, 40) == "   to position the highlight over a choi";
}

TEST(SampleFileRun, ThePromptOnRow24) {
    // No file abc exists in the run, so Enter brings the question, and n must answer it before F6
    // can leave from the menu.
    OrvexRun run = runOrvex(
        {"key F2", "text t", "attrs a", "type abc", "text typed", "key Enter", "key n", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    TextDump t = run.text("t");
    EXPECT_EQ(t.row(23), kBlank80);
    EXPECT_EQ(t.row(24), row24("ENTER FILE NAME TO READ ===> "));
    EXPECT_EQ(t.row(25), kBlank80);
    EXPECT_EQ(run.attrs("a").at(24, 20), 0x17);  // c7 on c1
    // The prompt is 29 characters long and fills columns 20 to 48, so the name is typed from
    // column 49.
    EXPECT_EQ(run.attrs("a").at(24, 49), 0x17);
    EXPECT_EQ(run.text("typed").cells(24, 49, 4), "abc ");
}

TEST(SampleFileRun, NotFoundQuestionWithKeysAndClicks) {
    struct {
        const char* answer;
        bool again;
    } cases[] = {{"key y", true},  {"key Y", true},      {"click right", true},
                 {"key n", false}, {"key Enter", false}, {"click left", false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.answer);
        // F1 and the middle button come first to show that they do not count as answers. After a
        // yes, the later Enter submits an empty name; after a no, the menu is back before it.
        OrvexRun run =
            runOrvex({"key F2", "type missing.dat", "key Enter", "text question", "key F1",
                      "click middle", c.answer, "text after", "key Enter", "text end", "key F6"});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.text("question").row(24), row24("missing.dat NOT FOUND! TRY AGAIN (y/N)? "));
        TextDump after = run.text("after");
        if (c.again) {
            EXPECT_EQ(after.row(24), row24("ENTER FILE NAME TO READ ===> "));
            EXPECT_TRUE(inMainMenu(run.text("end")));  // the empty name that followed
        } else {
            EXPECT_TRUE(inMainMenu(after));
        }
    }
}

TEST(SampleFileRun, AFileReadLeavesForTheNextScreen) {
    // The third argument puts the file into the run. No answer key follows Enter, because a
    // successful read asks nothing.
    OrvexRun run = runOrvex({"key F2", "type samples.dat", "key Enter", "text t", "key F6"}, {},
                            {{"samples.dat", std::string(10, '\x01')}});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inMainMenu(run.text("t")));
}

TEST(SampleFileRun, ADirectorySaysWhyThenAsks) {
    OrvexRun run = runOrvex({"key F2", "type /", "key Enter", "text message", "attrs message.a",
                             "key Space", "text question", "key n", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string message = "/: cannot read: Is a directory";
    // The message starts in column 1, unlike the prompt, and takes the whole row; Space dismisses
    // it before the question appears.
    EXPECT_EQ(run.text("message").row(24), message + std::string(80 - message.size(), ' '));
    EXPECT_EQ(run.attrs("message.a").at(24, 1), 0x4F);
    EXPECT_EQ(run.text("question").row(24), row24("/ NOT FOUND! TRY AGAIN (y/N)? "));
}

TEST(SampleFileRun, ALongNameScrollsWithinTheRow) {
    const std::string dir = "a-directory-with-a-rather-long-name/";
    const std::string name = dir + dir + "samples.dat";  // 83 characters
    OrvexRun run = runOrvex({"key F2", "type " + name, "text t", "key Home", "text home",
                             "key Enter", "text question", "key n", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    // The field is 32 columns wide. With the cursor at the end it shows the last 31 of the 83
    // characters and a blank for the cursor; Home scrolls back to the first 32.
    EXPECT_EQ(run.text("t").cells(24, 49, 32), name.substr(name.size() - 31) + " ");
    EXPECT_EQ(run.text("t").row(25), kBlank80);
    EXPECT_EQ(run.text("home").cells(24, 49, 32), name.substr(0, 32));
    const std::string question = run.text("question").row(24);
    // The question's fixed part takes 29 of the 61 columns, which leaves 32 for the name: three
    // dots in columns 20 to 22, then its tail. The last 40 columns are the 11 of samples.dat and
    // those 29.
    EXPECT_EQ(question.substr(19, 3), "...");
    EXPECT_EQ(question.substr(80 - 40), "samples.dat NOT FOUND! TRY AGAIN (y/N)? ");
}

}  // namespace
}  // namespace orvex
