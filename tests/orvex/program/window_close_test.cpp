// Closing the window at the program's first wait: during the snow question the program just
// ends; once the main menu is up it runs the exit sequence and tells the recorder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/backend.h"
#include "platform/machine.h"
#include "shell/program.h"
#include "shell/start_up.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// Does what the window does when the user closes it: the program's close handler, then the
// end of the program.
struct ClosingBackend : pc::Backend {
    void wait(pc::Machine& m, double) override {
        if (m.onCloseRequest) m.onCloseRequest();
        pc::endProgram(m, 0);
    }
    void pace(pc::Machine&, double) override {}
    void beep(pc::Machine&) override {}
    void shutdown(pc::Machine&) override {}
};

void runAndCloseAtFirstWait(const fs::path& dir, pc::Adapter adapter) {
    fs::current_path(dir);  // no ORVEX.CFG there
    pc::Machine m;
    pc::initMachine(m, adapter, "com1.dev", "com2.dev");
    ClosingBackend backend;
    m.backend = &backend;
    Program p;
    runProgram(p, m);
}

TEST(WindowCloseDeathTest, ExitCommandOnlyAfterTheStartCommand) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child's device files are read here
    struct {
        pc::Adapter adapter;
        const char* sent;
    } cases[] = {
        {pc::Adapter::Cga, ""},         // closed while the snow question waits
        {pc::Adapter::Vga, "\rRT\rX"},  // closed in the main menu
    };
    for (const auto& c : cases) {
        fs::path dir =
            fs::temp_directory_path() / ("orvex-close-" + std::to_string(getpid()) + "-" +
                                         std::to_string(static_cast<int>(c.adapter)));
        fs::create_directories(dir);
        std::ofstream(dir / "com1.dev").close();
        EXPECT_EXIT(runAndCloseAtFirstWait(dir, c.adapter), testing::ExitedWithCode(0), "");
        std::ifstream in(dir / "com1.dev", std::ios::binary);
        std::string sent{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(sent, c.sent) << static_cast<int>(c.adapter);
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace orvex
