// Reading and writing sample files, with the screens run in-process: the prompts, the
// questions answered with keys and clicks, the blocks read and the files left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "shell/sample_file.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::readBytes;
using testing_support::ScreenFixture;
using testing_support::SmallDisk;
using testing_support::WorkDirectory;
using testing_support::writeBytes;

// With the 19 blanks from padded(), this 29-character prompt leaves 32 cells of the 80-column row
// for the name. The write prompt is one character longer and leaves 31, so the blank counts in the
// row checks differ.
const std::string kReadPrompt = "ENTER FILE NAME TO READ ===> ";
const std::string kWritePrompt = "ENTER FILE NAME FOR DATA ===> ";

// Input has to be queued before the call under test. line() and then() only add steps, which are
// played as readSampleFile or writeSampleFile waits for input. A test queues the whole dialogue in
// order, makes the call, then checks that backend.actions is empty: a leftover step means the flow
// asked fewer questions than expected.
struct SampleFiles : ScreenFixture, ::testing::Test {
    WorkDirectory dir;
    void SetUp() override {
        // Recognisable images of the two menus the flows hand back to.
        p.mainMenuImage.fill(0);
        p.displayDataMenuImage.fill(0);
        // Each cell is two bytes, the character and then its attribute. Filling one menu with M
        // and the other with D lets a single row show which image was put back.
        for (int k = 0; k < pc::kScreenCells; ++k) {
            p.mainMenuImage[2 * k] = 'M';
            p.mainMenuImage[2 * k + 1] = 0x1E;
            p.displayDataMenuImage[2 * k] = 'D';
            p.displayDataMenuImage[2 * k + 1] = 0x1E;
        }
        // Distinct negative values make an untouched sample recognisable. The loop includes
        // kMaxSamples because samples count from 1 and element 0 is not one of them.
        for (int i = 0; i <= kMaxSamples; ++i) p.sampleBlock[i] = static_cast<int16_t>(-i);
    }
    // Samples 1..count of the block.
    std::vector<int16_t> block(int count) const {
        // The extra 1 skips element 0, so count may go up to kMaxSamples.
        return std::vector<int16_t>(p.sampleBlock.begin() + 1, p.sampleBlock.begin() + 1 + count);
    }
    // Row 24 is also where the prompts and questions appear, so a full row of the menu letter
    // there shows that the dialogue has been wiped.
    void expectScreenOf(char menu) const {
        EXPECT_EQ(row(1), std::string(80, menu));
        EXPECT_EQ(row(24), std::string(80, menu));
    }
    // Checks row 24 when the next wait comes, then plays nothing (the next action follows).
    void expectRow24(const std::string& text) {
        // The text is captured by value because the step runs long after this function has
        // returned. It must fit in 80 characters, otherwise the unsigned subtraction wraps and the
        // string constructor throws.
        then([this, text](pc::Machine&) {
            EXPECT_EQ(row(24), text + std::string(80 - text.size(), ' '));
        });
    }
};

// Takes values 0 to 255 and keeps embedded zeros, which would end an ordinary string literal.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Prompts and questions start in column 20, hence 19 blanks.
std::string padded(const std::string& s) {
    return std::string(19, ' ') + s;
}

TEST_F(SampleFiles, ReadingTakesSetSizeSamplesZerosForAShortFileAndAnOddByteAsLow) {
    p.currentSettings.setSize = 4;
    // With setSize 4 a full file is 8 bytes, low byte first: 34 12 gives 0x1234 and 00 80 gives
    // -32768. In the three-byte case the lone ff becomes 255, not -1, because its missing high
    // byte counts as zero.
    struct {
        std::string bytes;
        std::vector<int16_t> samples;
    } cases[] = {
        {bytes({1, 0, 0xff, 0xff, 0x34, 0x12, 0, 0x80}), {1, -1, 0x1234, -32768}},
        {bytes({1, 0, 0xff, 0xff, 0x34, 0x12, 0, 0x80, 7, 7, 7}), {1, -1, 0x1234, -32768}},  // long
        {bytes({1, 0, 0xff}), {1, 0xff, 0, 0}},  // short, with an odd last byte
        {"", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        writeBytes("in.dat", c.bytes);
        // A marker just past the set. The 11-byte file has 7 7 at that position, so reading too
        // far would turn it into 0x0707.
        p.sampleBlock[5] = 555;
        // Runs at the first wait, before any of the name has been typed, so the name area must
        // still be blank.
        then([this](pc::Machine& mm) {
            EXPECT_EQ(row(24), padded(kReadPrompt) + std::string(32, ' '));
            EXPECT_EQ(attribute(24, 20), 0x17);
            EXPECT_TRUE(mm.text.cursorVisible);
        });
        line("in.dat");
        EXPECT_EQ(readSampleFile(p, m), Screen::DisplayDataMenu);
        EXPECT_EQ(block(4), c.samples);
        EXPECT_EQ(p.sampleBlock[5], 555);  // nothing past setSize is touched
        EXPECT_EQ(p.sampleFileName, "in.dat");
        // The main menu's image is put back even though the returned value sends the caller on to
        // the display data menu.
        expectScreenOf('M');
    }
    EXPECT_TRUE(backend.actions.empty());
}

TEST_F(SampleFiles, AWrittenBlockReadsBackIdentically) {
    p.currentSettings.setSize = 8192;
    // The products overflow 16 bits and wrap. As 37 is odd, all 8192 values stay distinct, so a
    // swapped or repeated sample would show. Sample 1 is -19963, or 0xB205, and is stored as 05
    // B2.
    for (int i = 1; i <= 8192; ++i) p.sampleBlock[i] = static_cast<int16_t>(i * 37 - 20000);
    const std::vector<int16_t> written = block(8192);
    line("block.dat");
    writeSampleFile(p, m);
    expectScreenOf('D');
    EXPECT_EQ(fs::file_size("block.dat"), 2u * 8192);
    const std::string bytes = readBytes("block.dat");
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), (37 - 20000) & 0xFF);  // low byte first
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), ((37 - 20000) >> 8) & 0xFF);

    // Clearing the block makes sure the match below comes from the file and not from what was
    // already in memory.
    for (int i = 1; i <= 8192; ++i) p.sampleBlock[i] = 0;
    line("block.dat");
    EXPECT_EQ(readSampleFile(p, m), Screen::DisplayDataMenu);
    EXPECT_EQ(block(8192), written);
}

TEST_F(SampleFiles, NotFoundQuestionAnsweredWithKeysAndClicks) {
    // The explicit length keeps the zero byte; the file holds the single sample 5.
    writeBytes("there.dat", std::string("\x05\x00", 2));
    p.currentSettings.setSize = 1;
    const std::string question = padded("gone.dat NOT FOUND! TRY AGAIN (y/N)? ");
    struct Answer {
        const char* what;
        std::function<void(pc::Machine&)> give;
        bool yes;
    };
    // Only y in either case and the right button mean yes. Enter falls to the capital N of the
    // prompt, and Esc and the left button count as no too.
    const Answer answers[] = {
        {"y", [](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('y')); }, true},
        {"Y", [](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('Y')); }, true},
        {"right click", [](pc::Machine& mm) { pc::mousePressed(mm, pc::kRightButton); }, true},
        {"n", [](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('n')); }, false},
        {"Enter",
         [](pc::Machine& mm) {
             // A key is pushed as its character code and scan code: 13 and 28 for Enter, 27 and 1
             // for Esc below.
             pc::pushKey(mm, {13, 28});
         },
         false},
        {"Esc",
         [](pc::Machine& mm) {
             pc::pushKey(mm, {27, 1});
         },
         false},
        {"left click", [](pc::Machine& mm) { pc::mousePressed(mm, pc::kLeftButton); }, false},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.what);
        line("gone.dat");
        expectRow24(question);
        // An extended key and the middle button are passed over.
        then([](pc::Machine& mm) { pc::pushKey(mm, *pc::keyByName("F1")); });
        then([](pc::Machine& mm) { pc::mousePressed(mm, pc::kMiddleButton); });
        then(a.give);
        // After yes the flow goes back to the name prompt, so a second name is needed; after no it
        // must return without another wait.
        if (a.yes) {
            expectRow24(padded(kReadPrompt));
            line("there.dat");
        }
        // Zero tells the outcomes apart: a yes ends with the 5 from there.dat, a no leaves the
        // zero.
        p.sampleBlock[1] = 0;
        EXPECT_EQ(readSampleFile(p, m), a.yes ? Screen::DisplayDataMenu : Screen::MainMenu);
        EXPECT_EQ(p.sampleBlock[1], a.yes ? 5 : 0);
        EXPECT_TRUE(backend.actions.empty());
    }
    // An empty name leaves at once.
    line("");
    EXPECT_EQ(readSampleFile(p, m), Screen::MainMenu);
}

TEST_F(SampleFiles, ANameThatCannotBeReadSaysWhyThenAsks) {
    // A directory exists under the name but cannot be read as a file, which gives an error other
    // than not found.
    fs::create_directory("folder");
    p.currentSettings.setSize = 4;
    const std::vector<int16_t> before = block(4);
    line("folder");
    then([this](pc::Machine& mm) {
        EXPECT_EQ(row(24).substr(0, 32), "folder: cannot read: Is a direct");
        EXPECT_EQ(attribute(24, 1), 0x4F);  // the message line, c15 on c4
        // The message waits for a key of its own; the space here dismisses it and does not answer
        // the question that follows.
        pc::pushKey(mm, {32, 57});
    });
    expectRow24(padded("folder NOT FOUND! TRY AGAIN (y/N)? "));
    then([](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('n')); });
    EXPECT_EQ(readSampleFile(p, m), Screen::MainMenu);
    EXPECT_EQ(block(4), before);
}

TEST_F(SampleFiles, LongNamesAreShortenedToKeepTheQuestionOnTheRow) {
    // The name is 82 characters, longer than the whole row.
    const std::string name = std::string(70, 'd') + "/missing.dat";
    line(name);
    then([this](pc::Machine& mm) {
        // From column 20 there are 61 cells. The end of the name and the question take 41, which
        // leaves 20 for the dots and 17 of the d's. The blank row 25 checks that nothing wrapped.
        const std::string shown = row(24).substr(19);
        EXPECT_EQ(shown.substr(0, 3), "...");
        EXPECT_EQ(shown.substr(shown.size() - 41), "/missing.dat NOT FOUND! TRY AGAIN (y/N)? ");
        EXPECT_EQ(row(25), std::string(80, ' '));
        pc::pushKey(mm, pc::keyForCharacter('n'));
    });
    EXPECT_EQ(readSampleFile(p, m), Screen::MainMenu);
    // Only the displayed name is shortened; the stored one stays whole.
    EXPECT_EQ(p.sampleFileName, name);
}

TEST_F(SampleFiles, OverwriteQuestionNoAsksAgainYesWritesOver) {
    p.currentSettings.setSize = 2;
    p.sampleBlock[1] = 0x0102;
    p.sampleBlock[2] = -2;
    // Twelve bytes, longer than the four to be saved, so any old remainder would show in the final
    // comparison.
    writeBytes("old.dat", "old contents");
    const std::string question = padded("old.dat ALREADY EXISTS! WRITE OVER (y/N)? ");
    then([this](pc::Machine& mm) {
        EXPECT_EQ(row(24), padded(kWritePrompt) + std::string(31, ' '));
        for (char c : std::string("old.dat")) pc::pushKey(mm, pc::keyForCharacter(c));
        pc::pushKey(mm, {13, 28});
    });
    expectRow24(question);
    then([](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('n')); });
    line("old.dat");  // asked again after no
    expectRow24(question);
    then([](pc::Machine& mm) { pc::mousePressed(mm, pc::kLeftButton); });  // no again
    line("old.dat");
    then([](pc::Machine& mm) {
        EXPECT_EQ(readBytes("old.dat"), "old contents");  // nothing written yet
        pc::mousePressed(mm, pc::kRightButton);           // yes
    });
    writeSampleFile(p, m);
    EXPECT_EQ(readBytes("old.dat"), std::string("\x02\x01\xfe\xff", 4));
    expectScreenOf('D');
    EXPECT_TRUE(backend.actions.empty());

    // An empty name leaves without writing.
    line("");
    writeSampleFile(p, m);
    expectScreenOf('D');
    // Also shows that the save left no helper file beside the target.
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"old.dat"});
}

TEST_F(SampleFiles, WriteFailuresSayWhyAndLoseNothing) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    p.currentSettings.setSize = 8192;  // 16 KB
    const std::string name = disk.file("s.dat");
    writeBytes(name, "the old samples");
    // Filling comes after the old file is written, so that file exists in full while no room is
    // left for the 16 KB block.
    disk.fill();
    line(name);
    then([](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('y')); });
    then([&](pc::Machine& mm) {
        EXPECT_EQ(row(24), [&] {
            std::string text = name + ": cannot write: No space left on device";
            return text + std::string(80 - text.size(), ' ');
        }());
        pc::mousePressed(mm, pc::kLeftButton);
    });
    writeSampleFile(p, m);
    EXPECT_EQ(readBytes(name), "the old samples");
    // A failed save must not leave a partial file next to the old one.
    EXPECT_EQ(namesIn(disk.path), (std::vector<std::string>{"filler", "s.dat"}));
    expectScreenOf('D');

    // A directory under the name is asked about, then refused.
    fs::create_directory("folder");
    line("folder");
    then([](pc::Machine& mm) { pc::pushKey(mm, pc::keyForCharacter('y')); });
    then([this](pc::Machine& mm) {
        // The trailing blank in the compared text proves that the message ends there.
        EXPECT_EQ(row(24).substr(0, 37), "folder: cannot write: Is a directory ");
        pc::pushKey(mm, {13, 28});
    });
    writeSampleFile(p, m);
    EXPECT_TRUE(fs::is_directory("folder"));
    EXPECT_TRUE(backend.actions.empty());
}

}  // namespace
}  // namespace orvex
