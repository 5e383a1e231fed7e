// The serial port's view of a failing line: hang-ups, bytes marked as received with a fault,
// and data bytes 0xFF, which a terminal with fault marking doubles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/serial_port.h"

namespace pc {
namespace {

constexpr const char* kParameters = "COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0";

// Feeds takeMarkedInput the stream a terminal with fault marking delivers: FF FF stands for one
// data byte FF, FF 00 x for a byte x received with a fault, and FF 00 00 for a break. A sequence
// may end in the middle of a read, so the port must remember how far it got: {5, FF} followed by
// {FF, 6} yields 5, FF, 6.
TEST(MarkedInput, DataFaultsAndSequencesSplitAcrossReads) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> reads;
        std::vector<uint8_t> data;
        bool fault;
    };
    const Case cases[] = {
        {"plain bytes", {{1, 2, 3}}, {1, 2, 3}, false},
        {"a doubled 0xFF is one data byte", {{0xFF, 0xFF, 7}}, {0xFF, 7}, false},
        {"the pair split between reads", {{5, 0xFF}, {0xFF, 6}}, {5, 0xFF, 6}, false},
        {"a marked byte", {{9, 0xFF, 0x00, 0x41, 10}}, {9}, true},
        {"a break split over three reads", {{0xFF}, {0x00}, {0x00}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort p;
        p.device = "/dev/ttyUSB0";
        for (const auto& read : c.reads) {
            takeMarkedInput(p, read);
            // No more reads are fed once a fault is recorded. The data expected then are the bytes
            // ahead of the mark: 9, FF, 00, 41, 10 leaves just the 9.
            if (!p.lineError.empty()) break;
        }
        EXPECT_EQ(std::vector<uint8_t>(p.received.begin(), p.received.end()), c.data);
        EXPECT_EQ(!p.lineError.empty(), c.fault) << p.lineError;
        if (c.fault) {
            // rfind with position 0 can match only at the start, so this tests a prefix and leaves
            // the rest of the message open.
            EXPECT_EQ(p.lineError.rfind("/dev/ttyUSB0: line fault", 0), 0u);
        }
    }
}

// A pseudo-terminal whose controlling side the test holds.
struct Pty {
    // -1 means that no descriptor is held. A test that closes the master itself must set this
    // back, or the destructor would close the same number a second time.
    int master = -1;
    std::string path;
    Pty() {
        // The other end can be opened only after grantpt and unlockpt, so both run before the path
        // is handed out. O_NOCTTY keeps the terminal from becoming the controlling terminal of the
        // test process.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
};

TEST(SerialLine, BytesPassUnchangedAndAHangUpIsReportedAtOnce) {
    Pty pty;
    Machine m;
    initMachine(m, Adapter::Vga, pty.path, "/nonexistent");
    std::string error;
    ASSERT_TRUE(openSerial(m, 1, kParameters, error)) << error;
    // These are values a line in the wrong mode would alter: 0xFF is doubled by fault marking,
    // 0x0D and 0x0A can be translated, and 0x03 can be taken as an interrupt.
    const uint8_t bytes[] = {0xFF, 0x00, 0x41, 0xFF, 0xFF, 0x0D, 0x0A, 0x03};
    ASSERT_EQ(::write(pty.master, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    // The bytes may arrive in several pieces, so the loop waits in steps of 0.1 s. After five
    // seconds it gives up and the assertion below reports the shortage.
    const double give = elapsedSeconds() + 5;
    while (serialBytesWaiting(m, 1) < static_cast<int>(sizeof bytes) && elapsedSeconds() < give)
        waitSerialUntil(m, elapsedSeconds() + 0.1);
    ASSERT_EQ(serialBytesWaiting(m, 1), static_cast<int>(sizeof bytes));
    EXPECT_EQ(std::vector<uint8_t>(m.com[0].received.begin(), m.com[0].received.end()),
              std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
    EXPECT_EQ(serialDeviceError(m, 1), "");

    ::close(pty.master);
    pty.master = -1;
    const double start = elapsedSeconds();
    waitSerialUntil(m, start + 10);  // wakes for the hang-up, not at the deadline
    EXPECT_LT(elapsedSeconds() - start, 5.0);
    EXPECT_EQ(serialDeviceError(m, 1).rfind(pty.path + ": line hung up", 0), 0u)
        << serialDeviceError(m, 1);
    // Closing the port also clears its recorded error, as the next check requires.
    closeSerial(m, 1);
    EXPECT_EQ(serialDeviceError(m, 1), "");
}

TEST(SerialLine, OverflowOfTheReceiveBufferIsADeviceError) {
    Pty pty;
    Machine m;
    initMachine(m, Adapter::Vga, pty.path, "/nonexistent");
    std::string error;
    // RB100 in the parameters sets the receive buffer to 100 bytes, a third of the 300 sent below.
    ASSERT_TRUE(openSerial(m, 1, "COM1:9600,N,8,1,BIN,RB100,CD0,CS0,DS0,OP0", error)) << error;
    std::vector<uint8_t> bytes(300, 0x55);
    ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), 300);
    const double give = elapsedSeconds() + 5;
    while (serialDeviceError(m, 1).empty() && elapsedSeconds() < give)
        waitSerialUntil(m, elapsedSeconds() + 0.1);
    EXPECT_EQ(serialDeviceError(m, 1), pty.path + ": receive buffer of 100 bytes overflowed");
    // An overflow does not empty the buffer: the 100 bytes that fitted can still be read.
    EXPECT_EQ(serialBytesWaiting(m, 1), 100);
}

}  // namespace
}  // namespace pc
