// Reading a sample file from the main menu of the real program, driven headless.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orvex_run.h"

namespace orvex {
namespace {

using testing_support::OrvexRun;
using testing_support::runOrvex;
using testing_support::TextDump;

const std::string kBlank80(80, ' ');

// The expected row 24 with its text starting in column 20. The text may have at most 61
// characters: the pad count is unsigned and would wrap round beyond that.
std::string row24(const std::string& text) {
    std::string line = std::string(19, ' ') + text;
    return line + std::string(80 - line.size(), ' ');
}

// The help text on row 24 is checked as well as the menu item, since the prompt and its question
// use that row and would still be there if the menu had not been redrawn.
bool inMainMenu(const TextDump& t) {
    return t.cells(15, 23, 18) == "<F6> Exit Program." &&
           t.cells(24, 1, 40) == "   to position the highlight over a choi";
}

TEST(SampleFileRun, ThePromptOnRow24) {
    // No file abc is supplied, so Enter brings up the not found question; the n answers it and F6
    // then leaves from the main menu.
    OrvexRun run = runOrvex(
        {"key F2", "text t", "attrs a", "type abc", "text typed", "key Enter", "key n", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    TextDump t = run.text("t");
    EXPECT_EQ(t.row(23), kBlank80);
    EXPECT_EQ(t.row(24), row24("ENTER FILE NAME TO READ ===> "));
    EXPECT_EQ(t.row(25), kBlank80);
    EXPECT_EQ(run.attrs("a").at(24, 20), 0x17);  // c7 on c1
    // The prompt has 29 characters from column 20 on, so column 49 is the first cell of the entry
    // field.
    EXPECT_EQ(run.attrs("a").at(24, 49), 0x17);
    EXPECT_EQ(run.text("typed").cells(24, 49, 4), "abc ");
}

// Enter and a left click count as no, a right click as yes. F1 and the middle button come before
// each answer and must leave the question standing.
TEST(SampleFileRun, NotFoundQuestionWithKeysAndClicks) {
    struct {
        const char* answer;
        bool again;
    } cases[] = {{"key y", true},  {"key Y", true},      {"click right", true},
                 {"key n", false}, {"key Enter", false}, {"click left", false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.answer);
        OrvexRun run =
            runOrvex({"key F2", "type missing.dat", "key Enter", "text question", "key F1",
                      "click middle", c.answer, "text after", "key Enter", "text end", "key F6"});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.text("question").row(24), row24("missing.dat NOT FOUND! TRY AGAIN (y/N)? "));
        TextDump after = run.text("after");
        // After a yes, the script's next Enter gives an empty name, which returns to the main
        // menu. After a no, that Enter goes to the main menu itself, so only the dump taken before
        // it is checked.
        if (c.again) {
            EXPECT_EQ(after.row(24), row24("ENTER FILE NAME TO READ ===> "));
            EXPECT_TRUE(inMainMenu(run.text("end")));  // the empty name that followed
        } else {
            EXPECT_TRUE(inMainMenu(after));
        }
    }
}

bool inDisplayDataMenu(const TextDump& t) {
    return t.cells(7, 38, 24) == "<F3> Write Data to File.";
}

// The fixed seed gives the same bytes on every run, and a different seed for each file keeps their
// contents apart.
std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// F2 reads the file into the sample block and F3 writes the whole block out, so the output is 4096
// bytes whatever the input length. F5 goes back to the main menu, where F6 exits.
TEST(SampleFileRun, ABlockReadWithF2IsWrittenBackWithF3) {
    // The default set size is 2048 samples, 4096 bytes.
    const std::string exact = randomBytes(4096, 1);
    const std::string longer = randomBytes(4096 + 7, 2);
    // Five bytes are two whole samples and the low byte of a third. Its high byte and the
    // remaining samples are zeros: 5 + 4091 = 4096.
    const std::string shortOdd = randomBytes(5, 3);
    struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"as long as the block", exact, exact},
        {"longer: its first 2048 samples", longer, longer.substr(0, 4096)},
        {"shorter, odd: zeros after a low byte", shortOdd, shortOdd + std::string(4091, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrvexRun run =
            runOrvex({"key F2", "type in.dat", "key Enter", "text menu", "key F3", "text prompt",
                      "type out.dat", "key Enter", "text after", "key F5", "key F6"},
                     {}, {{"in.dat", c.in}});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(inDisplayDataMenu(run.text("menu")));
        EXPECT_EQ(run.text("prompt").row(24), row24("ENTER FILE NAME FOR DATA ===> "));
        EXPECT_TRUE(inDisplayDataMenu(run.text("after")));
        EXPECT_EQ(run.file("out.dat"), c.out);
        EXPECT_EQ(run.file("in.dat"), c.in);
    }
}

// The left click declines to overwrite and brings back the name prompt; the same name is then
// given again and the right click accepts. The last write names a directory that does not exist,
// and Space dismisses the error message.
TEST(SampleFileRun, OverwriteQuestionWithClicksAndAFailedWrite) {
    const std::string block = randomBytes(4096, 4);
    OrvexRun run = runOrvex(
        {"key F2",    "type in.dat",   "key Enter",  "key F3",     "type out.dat",
         "key Enter", "text question", "click left", "text again", "type out.dat",
         "key Enter", "click right",   "text after", "key F3",     "type no/such/dir/x.dat",
         "key Enter", "text failed",   "key Space",  "text back",  "key F5",
         "key F6"},
        {}, {{"in.dat", block}, {"out.dat", "old"}});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.text("question").row(24), row24("out.dat ALREADY EXISTS! WRITE OVER (y/N)? "));
    EXPECT_EQ(run.text("again").row(24), row24("ENTER FILE NAME FOR DATA ===> "));
    EXPECT_TRUE(inDisplayDataMenu(run.text("after")));
    // The old three bytes are gone and the file holds exactly the block that was read.
    EXPECT_EQ(run.file("out.dat"), block);
    const std::string message = "no/such/dir/x.dat: cannot write: No such file or directory";
    EXPECT_EQ(run.text("failed").row(24), message + std::string(80 - message.size(), ' '));
    EXPECT_TRUE(inDisplayDataMenu(run.text("back")));
}

// Clicks made while the name is typed act on nothing: not on the display data menu that a read
// leads to, nor as an answer to the question that follows the name.
TEST(SampleFileRun, ClicksDuringTheNameEntryActOnNothing) {
    // Each click would show if it were kept for later: the right click would answer yes and
    // overwrite out.dat, and the second left click would answer no before the missing.dat question
    // could be dumped.
    OrvexRun run = runOrvex({"key F2",    "click left",     "type in.dat", "key Enter",
                             "text read", "key F3",         "click right", "type out.dat",
                             "key Enter", "text overwrite", "key n",       "key Enter",
                             "key F5",    "key F2",         "click left",  "type missing.dat",
                             "key Enter", "text missing",   "key y",       "text again",
                             "key Enter", "key F6"},
                            {}, {{"in.dat", "data"}, {"out.dat", "old"}});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inDisplayDataMenu(run.text("read")));
    EXPECT_EQ(run.text("overwrite").row(24), row24("out.dat ALREADY EXISTS! WRITE OVER (y/N)? "));
    // The n leads back to the name prompt and the empty name then gives up the write, so the file
    // keeps its contents.
    EXPECT_EQ(run.file("out.dat"), "old");
    EXPECT_EQ(run.text("missing").row(24), row24("missing.dat NOT FOUND! TRY AGAIN (y/N)? "));
    EXPECT_EQ(run.text("again").row(24), row24("ENTER FILE NAME TO READ ===> "));
}

// The reason for the failure comes first, from column 1 in c15 on c4. A key dismisses it, and only
// then does the usual not found question appear.
TEST(SampleFileRun, ADirectorySaysWhyThenAsks) {
    OrvexRun run = runOrvex({"key F2", "type /", "key Enter", "text message", "attrs message.a",
                             "key Space", "text question", "key n", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string message = "/: cannot read: Is a directory";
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
    // The field has 32 cells, columns 49 to 80. With the cursor after the last character, 31 cells
    // show the end of the name and the last stays blank; Home scrolls back to its first 32
    // characters.
    EXPECT_EQ(run.text("t").cells(24, 49, 32), name.substr(name.size() - 31) + " ");
    EXPECT_EQ(run.text("t").row(25), kBlank80);
    EXPECT_EQ(run.text("home").cells(24, 49, 32), name.substr(0, 32));
    const std::string question = run.text("question").row(24);
    // The question is too long for the 61 cells from column 20, so dots replace the start of the
    // name. Its last 40 characters end exactly at column 80, keeping the file's own name and the
    // choices in view.
    EXPECT_EQ(question.substr(19, 3), "...");
    EXPECT_EQ(question.substr(80 - 40), "samples.dat NOT FOUND! TRY AGAIN (y/N)? ");
}

}  // namespace
}  // namespace orvex
