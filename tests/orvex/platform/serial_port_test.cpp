#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "child_run.h"
#include "probe_run.h"

namespace pc {
namespace {

constexpr const char* kRecorderParameters = "COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0";

// A pseudo terminal: the port opens the device end, the test plays the recorder on the other.
struct Pty {
    int master = -1, slave = -1;
    std::string device;
    Pty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
        // A probe started by the test must not hold our ends open.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        device = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads what the port sent, waiting up to ten seconds in all for `count` bytes (a
    // program under the sanitizers on a loaded machine can take a while to get there).
    std::string take(size_t count) const {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{master, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[64];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct SerialTest : ::testing::Test {
    test::TempDir dir;
    Machine m;
    std::string error;
    void use(const std::string& device) {
        initMachine(m, Adapter::Vga, device, "/nonexistent/ttyS1");
        std::string reason;
        ASSERT_TRUE(openEventLog(m, dir.file("events.log"), reason)) << reason;
    }
};

TEST_F(SerialTest, TerminalIsSetRawAndCarriesBytesBothWays) {
    Pty pty;
    use(pty.device);
    ASSERT_TRUE(openSerial(m, 1, kRecorderParameters, error)) << error;
    EXPECT_TRUE(serialIsOpen(m, 1));
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);

    const uint8_t start[] = {0x0D, 'R', 'T', 0x0D};
    ASSERT_TRUE(serialWrite(m, 1, start, error)) << error;
    ASSERT_TRUE(serialSendDirect(m, 1, 'P', error)) << error;
    EXPECT_EQ(pty.take(5), "\rRT\rP");

    ASSERT_EQ(::write(pty.master, "\x01\xFF", 2), 2);
    for (int i = 0; i < 100 && serialBytesWaiting(m, 1) < 2; ++i) usleep(10000);
    EXPECT_EQ(serialBytesWaiting(m, 1), 2);
    uint8_t b = 0;
    ASSERT_TRUE(serialReadByte(m, 1, b));
    EXPECT_EQ(b, 0x01);
    ASSERT_TRUE(serialReadByte(m, 1, b));
    EXPECT_EQ(b, 0xFF);
    EXPECT_FALSE(serialReadByte(m, 1, b));
    closeSerial(m, 1);
    closeSerial(m, 1);  // closing a closed port does nothing
    EXPECT_EQ(lines(dir.file("events.log")),
              (std::vector<std::string>{std::string("serial open COM1 ") + kRecorderParameters,
                                        "serial send COM1 0D 52 54 0D", "serial direct COM1 50",
                                        "serial close COM1"}));
}

TEST_F(SerialTest, LineSettingsFollowTheParameterText) {
    Pty pty;
    use(pty.device);
    ASSERT_TRUE(openSerial(m, 1, "COM1:2400,E,7,2,ASC,RB4", error)) << error;
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), B2400);
    // (a pseudo terminal keeps 8 data bits and no parity whatever it is told)
    EXPECT_EQ(tio.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    // a receive buffer of 4 bytes overflows on the sixth
    ASSERT_EQ(::write(pty.master, "abcdef", 6), 6);
    usleep(50000);
    serviceSerial(m);
    EXPECT_EQ(serialBytesWaiting(m, 1), 4);
    EXPECT_TRUE(m.com[0].overflowed);
}

TEST_F(SerialTest, FailuresAreLoggedAndDoNotOpen) {
    struct {
        std::string device;
        std::string parameters;
        std::string reason;
    } cases[] = {
        {"/nonexistent/ttyS0", kRecorderParameters,
         "cannot open /nonexistent/ttyS0: No such file or directory"},
        {"/dev/null", "COM1:9601,N,8,1", "unsupported speed 9601"},
        {"/dev/null", "COM1:9600,X,8,1", "unsupported parity X"},
        {"/dev/null", "COM1:9600,N,9,1", "unsupported data bits 9"},
    };
    for (const auto& c : cases) {
        std::remove(dir.file("events.log").c_str());
        use(c.device);
        EXPECT_FALSE(openSerial(m, 1, c.parameters, error)) << c.parameters;
        EXPECT_EQ(error, c.reason);
        EXPECT_FALSE(serialIsOpen(m, 1));
        closeEventLog(m);
        EXPECT_EQ(lines(dir.file("events.log")),
                  (std::vector<std::string>{"serial error COM1 " + c.reason}));
    }
    EXPECT_FALSE(serialWrite(m, 1, std::vector<uint8_t>{1}, error));
}

TEST_F(SerialTest, ADeviceThatNeverRunsDryOverflowsTheBufferInsteadOfHolding) {
    use("/dev/zero");
    ASSERT_TRUE(openSerial(m, 1, kRecorderParameters, error)) << error;
    auto result = test::runInChild(
        10.0, [this] { return serialBytesWaiting(m, 1) == 19200 && m.com[0].overflowed; });
    EXPECT_EQ(result, test::ChildResult::Passed);
}

TEST_F(SerialTest, PlainFileRecordsEverythingSentAcrossOpenings) {
    const std::string path = dir.file("line.bin");
    std::ofstream(path).close();
    use(path);
    const uint8_t start[] = {0x0D, 'R', 'T', 0x0D};
    ASSERT_TRUE(openSerial(m, 1, kRecorderParameters, error)) << error;
    ASSERT_TRUE(serialWrite(m, 1, start, error));
    closeSerial(m, 1);
    ASSERT_TRUE(openSerial(m, 1, kRecorderParameters, error));
    ASSERT_TRUE(serialWrite(m, 1, std::vector<uint8_t>{'X'}, error));
    EXPECT_EQ(serialBytesWaiting(m, 1), 0);  // nothing is read back from a plain file
    closeSerial(m, 1);
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "\rRT\rX");
}

TEST(SerialWait, SerialDataWakesAWaitingProgramDuringAScriptPause) {
    Pty pty;
    test::ProbeRun run;
    run.start("wait 12\n", {"open", "send", "RT", "direct", "P", "receive", "3"},
              {"--com1", pty.device});
    EXPECT_EQ(pty.take(3), "RTP");
    ASSERT_EQ(::write(pty.master, "abc", 3), 3);
    run.finish();
    EXPECT_EQ(run.status, 7);
    EXPECT_LT(run.seconds, 11.0);  // woken by the data, not by the end of the pause
    auto log = run.log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1], "serial send COM1 52 54");
    EXPECT_EQ(log[2], "serial direct COM1 50");
    EXPECT_EQ(log[3], "received abc");
    EXPECT_EQ(log[4], "done");
    EXPECT_EQ(log[5], "serial close COM1");  // the end of the program closes the port
}

TEST(SerialWait, ALineWhoseOtherEndHasGoneDoesNotMakeAPauseSpin) {
    Pty pty;
    test::ProbeRun run;
    run.start("wait 2\n", {"open", "send", "X", "receive", "3"}, {"--com1", pty.device});
    EXPECT_EQ(pty.take(1), "X");
    ::close(pty.master);  // the far end goes away: the line reads as ready but gives nothing
    ::close(pty.slave);
    pty.master = pty.slave = -1;
    run.finish();
    EXPECT_EQ(run.status, 0);  // the pause ran out and with it the script
    EXPECT_GE(run.seconds, 2.0);
    EXPECT_LT(run.cpuSeconds, 0.5);
}

}  // namespace
}  // namespace pc
