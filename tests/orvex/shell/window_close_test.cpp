// Closing the window at the program's first wait: during the snow question the program just
// ends; once the main menu is up it runs the exit sequence, which tells the recorder and
// leaves the screen blank in c7 on c0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/text_screen.h"
#include "shell/program.h"
#include "shell/start_up.h"
#include "temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

constexpr int kLeftWiped = 10;  // every cell on view a blank in the exit attribute
constexpr int kLeftAsIs = 11;   // the screen was not wiped

// Does what the window does when the user closes it: the program's close handler, then the
// end of the program. At shutdown it tells by its exit status what the screen was left as.
struct ClosingBackend : pc::Backend {
    uint8_t exitAttribute = 0;
    std::function<void()> closeAction;
    void wait(pc::Machine& m, double) override {
        if (closeAction) closeAction();
        pc::endProgram(m, 0);
    }
    void setCloseAction(std::function<void()> action) override { closeAction = std::move(action); }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override {}
    void shutdown(pc::Machine& m) override {
        bool wiped = true;
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column)
                wiped = wiped && pc::cellCharacter(m, m.text.shownPage, row, column) == ' ' &&
                        pc::cellAttribute(m, m.text.shownPage, row, column) == exitAttribute;
        wiped = wiped && m.text.foreground == (exitAttribute & 15) && m.text.background == 0;
        std::_Exit(wiped ? kLeftWiped : kLeftAsIs);
    }
};

void runAndCloseAtFirstWait(const fs::path& dir, pc::Adapter adapter, const char* commandLine,
                            uint8_t exitAttribute) {
    fs::current_path(dir);  // no ORVEX.CFG there
    pc::Machine m;
    pc::initMachine(m, adapter, "com1.dev", "com2.dev");
    ClosingBackend backend;
    backend.exitAttribute = exitAttribute;
    m.backend = &backend;
    Program p;
    p.commandLine = commandLine;
    runProgram(p, m);
}

TEST(WindowCloseDeathTest, ExitSequenceOnlyAfterTheStartCommand) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child's device files are read here
    struct {
        pc::Adapter adapter;
        const char* commandLine;
        const char* sent;
        int status;
        uint8_t exitAttribute;  // c7 on c0
    } cases[] = {
        {pc::Adapter::Cga, "", "", kLeftAsIs, 0x07},  // closed while the snow question waits
        {pc::Adapter::Vga, "", "\rRT\rX", kLeftWiped, 0x07},    // closed in the main menu
        {pc::Adapter::Vga, "/B", "\rRT\rX", kLeftWiped, 0x0F},  // c7 is white in black and white
    };
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(++caseNumber);
        const testing_support::TempDir temp("orvex-close");
        const fs::path& dir = temp.path;
        std::ofstream(dir / "com1.dev").close();
        EXPECT_EXIT(runAndCloseAtFirstWait(dir, c.adapter, c.commandLine, c.exitAttribute),
                    testing::ExitedWithCode(c.status), "");
        std::ifstream in(dir / "com1.dev", std::ios::binary);
        std::string sent{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
}  // namespace orvex
