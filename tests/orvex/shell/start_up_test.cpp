// Start-up of the real program: options, display adapters, the recorder's commands and the
// settings file, driven headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex_run.h"

namespace orvex {
namespace {

using testing_support::OrvexRun;
using testing_support::runOrvex;

const std::string kCom1Open = "serial open COM1 COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0";
const std::string kCom2Open = "serial open COM2 COM2:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0";

// An empty part counts as found in any text, so an expected message must not be empty or the check
// proves nothing.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(StartUp, StartAndExitCommandsEachOnTheirOwnOpeningOfThePort) {
    // The port is opened for the start command, closed again, and opened anew for the exit
    // command. The full list of events pins down this order and shows that nothing holds the port
    // between the two.
    OrvexRun run = runOrvex({"key F4", "key Esc", "key Down", "key F6"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.events(), (std::vector<std::string>{kCom1Open, "serial send COM1 0D 52 54 0D",
                                                      "serial close COM1", kCom1Open,
                                                      "serial send COM1 58", "serial close COM1"}));
    // The bytes of both openings joined: 0D 52 54 0D is \rRT\r and 58 is X.
    EXPECT_EQ(run.sent(1), "\rRT\rX");
    EXPECT_EQ(run.sent(2), "");
    EXPECT_EQ(run.errors, "");

    // A run the script ends without an exit sent the start command only.
    OrvexRun unfinished = runOrvex({"key F5"});
    EXPECT_EQ(unfinished.sent(1), "\rRT\r");
}

TEST(StartUp, UnusablePortIsReportedAndTheProgramCarriesOn) {
    // The directory in this path does not exist, so opening the device fails both times; the menu
    // text and status 0 show the run going on to its normal end.
    OrvexRun run = runOrvex({"text t", "key Esc"}, {"--com1", "no/such/dir/tty"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(contains(run.errors, "COM1")) << run.errors;
    std::vector<std::string> events = run.events();
    ASSERT_EQ(events.size(), 2u);  // the start and the exit command each failed to open
    // rfind with position 0 can match only at the start of the string, so this checks the prefix
    // and leaves the rest of the line open.
    for (const std::string& e : events) EXPECT_EQ(e.rfind("serial error COM1 ", 0), 0u) << e;
    // Both say which device failed and what chose it.
    const std::string message =
        "orvex: cannot open COM1 for the recorder: cannot open no/such/dir/tty: No such file "
        "or directory (choose the recorder's device with --com1)\n";
    EXPECT_EQ(run.errors, message + message);
    EXPECT_EQ(run.text("t").cells(10, 23, 26), "<F1> Real Time Data Input.");
}

TEST(StartUp, AdapterTable) {
    struct {
        const char* adapter;
        int status;
        const char* message;  // on standard error; none for a usable adapter
    } cases[] = {
        {"vga", 0, nullptr},
        {"ega", 0, nullptr},
        {"ega64", 1, "PROGRAM REQUIRES MORE THAN 64k OF EGA MEMORY."},
        {"mono", 1, "UNKNOWN MONITOR TYPE ERROR."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adapter);
        OrvexRun run = runOrvex({"text t", "key F6"}, {"--adapter", c.adapter});
        EXPECT_EQ(run.status, c.status) << run.errors;
        // A null message marks a usable adapter. The test also keeps null from reaching contains,
        // where building a std::string from it would be undefined.
        if (c.message != nullptr) {
            EXPECT_TRUE(contains(run.errors, c.message)) << run.errors;
            EXPECT_EQ(run.events(), std::vector<std::string>{});  // no serial traffic at all
            EXPECT_EQ(run.sent(1), "");
        } else {
            // No snow question on EGA-class adapters: the menu comes straight up.
            EXPECT_EQ(run.text("t").cells(1, 1, 3), "▓▓▓");
            EXPECT_EQ(run.sent(1), "\rRT\rX");
        }
    }
}

TEST(StartUp, SnowQuestionOnCga) {
    // Each answer has to lead to the menu, Enter alone included. What is checked is that the
    // program goes on and talks to the recorder, not which setting the answer left behind.
    for (const char* answer : {"n", "N", "y", "Enter"}) {
        SCOPED_TRACE(answer);
        OrvexRun run =
            runOrvex({"text question", std::string("key ") + answer, "text menu", "key F6"},
                     {"--adapter=cga"});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.text("question").cells(1, 1, 36), "Do you need snow suppression (y/n): ");
        EXPECT_EQ(run.text("menu").cells(10, 23, 26), "<F1> Real Time Data Input.");
        EXPECT_EQ(run.sent(1), "\rRT\rX");
    }
    // The question comes before the recorder is told anything.
    OrvexRun unanswered = runOrvex({"text question"}, {"--adapter", "cga"});
    EXPECT_EQ(unanswered.events(), std::vector<std::string>{});
}

// Builds a settings file of 36 zero bytes with the port in the byte at offset 32, then cuts it to
// length. Cut to 32, the port is gone altogether; cut to 34, its low byte is still there, so port
// 1 reads as 1.
std::string settingsRecord(int comPort, size_t length = 36) {
    std::string record(36, '\0');
    record[32] = static_cast<char>(comPort);
    return record.substr(0, length);
}

TEST(StartUp, SettingsFileAndProfilesChooseTheRecorderPort) {
    struct {
        std::string file;  // ORVEX.CFG, empty for none
        std::vector<std::string> switches;
        int port;
    } cases[] = {
        {"", {}, 1},
        {settingsRecord(2), {}, 2},
        {settingsRecord(2, 32), {}, 2},  // short file: comPort reads as 0, which is not 1
        {settingsRecord(1, 34), {}, 1},
        {settingsRecord(2), {"/T123"}, 1},  // a profile sets every field, COM1 included
        {settingsRecord(2), {"/t16", "/TNOS"}, 1},
        {settingsRecord(2), {"/TNOS"}, 2},
    };
    // The last three cases turn on the switches: /TNOS alone leaves port 2 from the file in force,
    // while /t16 changes it to 1 and a following /TNOS does not bring 2 back.
    for (const auto& c : cases) {
        testing_support::Files files;
        if (!c.file.empty()) files.push_back({"ORVEX.CFG", c.file});
        OrvexRun run = runOrvex({"key F6"}, c.switches, files);
        SCOPED_TRACE(c.file.size());
        ASSERT_EQ(run.status, 0) << run.errors;
        std::vector<std::string> events = run.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), c.port == 1 ? kCom1Open : kCom2Open);
        EXPECT_EQ(run.sent(c.port), "\rRT\rX");
        // 3 - port names the other port: 1 gives 2 and 2 gives 1. It must have been sent nothing,
        // not even the start command.
        EXPECT_EQ(run.sent(3 - c.port), "");
        // Nothing is written at the end of a run.
        EXPECT_EQ(run.file("ORVEX.CFG"), c.file);
    }
}

TEST(StartUp, AnEventLogThatCannotBeWrittenIsToldOnce) {
    // On Linux /dev/full opens normally and refuses each write with ENOSPC. The run has several
    // events to log, yet the message comes once and the status stays 0.
    OrvexRun run = runOrvex({"key F4", "key Esc", "key F6"}, {"--event-log", "/dev/full"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors,
              "orvex: cannot write the event log /dev/full: No space left on device (lines may "
              "be missing from it)\n");
}

TEST(StartUp, Options) {
    // Status 2 answers an argument that is wrong in itself; status 1 answers a well-formed option
    // whose file cannot be used. The directory . makes both file cases fail without relying on
    // permissions, which would not stop root.
    struct {
        std::vector<std::string> arguments;
        int status;
        const char* onStandardError;
    } cases[] = {
        {{"--frobnicate"}, 2, "--frobnicate"},
        {{"--adapter", "hercules"}, 2, "hercules"},
        {{"--scale=0"}, 2, "--scale"},
        {{"--headless=yes"}, 2, "--headless"},
        {{"--com2"}, 2, "--com2"},
        {{"--keys", "."}, 1, "orvex: cannot read the key script .: Is a directory\n"},
        {{"--event-log", "."}, 1, "orvex: cannot open the event log .: Is a directory\n"},
    };
    for (const auto& c : cases) {
        OrvexRun run = runOrvex({"key F6"}, c.arguments);
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(contains(run.errors, c.onStandardError)) << run.errors;
        EXPECT_EQ(run.events(), std::vector<std::string>{});
    }
    OrvexRun version = runOrvex({}, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so this text has to change together with the program's
    // version.
    EXPECT_EQ(version.file("stdout.txt"), "orvex 2.22\n");
    OrvexRun help = runOrvex({}, {"--help"});
    EXPECT_TRUE(contains(help.file("stdout.txt"), "--no-mouse"));
}

}  // namespace
}  // namespace orvex
