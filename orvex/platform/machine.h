// platform/: the emulated PC, the floor every other folder stands on. It includes no folder of
// the program; the front ends (frontend/) show and drive it, the program's folders use it.
//
// The emulated PC that ORVEX runs on: video memory and mode, keyboard buffer, mouse driver,
// serial ports, clock and the event log. Created once in main and passed by reference to
// every screen. Only the backend turns this state into pixels and sound.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pc {

struct Backend;

// Display adapter installed in the emulated PC (command-line option --adapter).
enum class Adapter { Vga, Ega, Ega64, Cga, Mono };

// Video modes the program uses, numbered as the PC BIOS numbers them.
enum class VideoMode : int {
    Text80 = 3,       // 80 x 25 colour text, 8 pages of 4096 bytes
    MonoText = 7,     // 80 x 25 monochrome text, a single page
    Cga640x200 = 6,   // 640 x 200, two colours, 80 x 25 text grid of 8 x 8 cells
    Ega640x350 = 16,  // 640 x 350, 16 colours, two pages, text grid of 25 (8 x 14) or 43 (8 x 8)
};

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kTextPageBytes = 4096;
constexpr int kTextPages = 8;
constexpr int kScreenCells = kTextColumns * kTextRows;  // 2000

// One key of the type-ahead buffer: character code and scan code, as the PC keyboard BIOS
// reports them (extended keys have character code 0).
struct Key {
    uint8_t ascii = 0;
    uint8_t scan = 0;
};

struct TextScreen {
    std::array<uint8_t, kTextPages * kTextPageBytes> memory{};  // page p at p * 4096
    int shownPage = 0;                                          // page on view
    int activePage = 0;  // page written by cursor output and the line editor
    int cursorRow = 1;   // 1-based
    int cursorColumn = 1;
    bool cursorVisible = false;
    int foreground = 7;  // colours of text written at the cursor (0..31, 16 = blink bit)
    int background = 0;
    bool blink = true;  // attribute bit 7: true = blinking character, false = bright background
};

struct GraphicsScreen {
    int width = 640;
    int height = 350;
    int textRows = 25;  // 25 or 43 (EGA), 25 (CGA); cell height = height / textRows
    std::array<std::vector<uint8_t>, 2> pages;      // one colour index per pixel
    std::array<std::vector<uint8_t>, 2> textCells;  // character last printed per cell (0 = none)
    int shownPage = 0;
    int activePage = 0;
    // Clipping viewport in physical pixels (inclusive); the whole screen when not set.
    bool viewportSet = false;
    int viewLeft = 0, viewTop = 0, viewRight = 639, viewBottom = 349;
    // Logical coordinates: (x1, y1) at the lower left, (x2, y2) at the upper right of the
    // viewport; physical pixels when not set.
    bool windowSet = false;
    double windowX1 = 0, windowY1 = 0, windowX2 = 0, windowY2 = 0;
    double penX = 0, penY = 0;  // last point referenced, in the current coordinates
};

struct MouseDriver {
    bool installed = true;
    int buttons = 3;
    int x = 0, y = 0;  // pointer position in the current mode's mouse coordinates
    int minX = 0, maxX = 639, minY = 0, maxY = 199;
    int shownCounter = -1;         // pointer drawn while >= 0 (show increments, hide decrements)
    std::array<int, 3> presses{};  // left, right, middle presses since the last read
};

// Receive buffer of a port whose parameter text names no size (its "RB" field).
inline constexpr size_t kDefaultReceiveCapacity = 512;

// The terminal a port's device led to when it last opened. A pseudo-terminal's number goes to
// the next program that asks once its recorder has gone, so a device name (a link, most
// often) that led to one pseudo-terminal may later lead to another program's.
struct OpenedTerminal {
    std::string device;           // the device name it was opened by
    std::string path;             // what that led to, such as /dev/pts/3
    uint64_t number = 0;          // its device number ...
    int64_t madeSeconds = 0;      // ... and the time its node last changed: a pseudo-terminal
    int64_t madeNanoseconds = 0;  // made anew under an old number has a new one
    bool pseudo = false;
};

// A piece of what the line brought, as it was taken off the host device: when, and after how
// much silence. The clocks are read as the read returns, so a chunk's last byte had arrived
// by then; the reader of a terminal waits on the device itself, so that is within the read
// latency of the byte's arrival (serial_port.h).
struct SerialChunk {
    uint64_t first = 0;      // index of its first byte among the bytes received since open
    size_t count = 0;        // its bytes in the receive buffer
    int64_t utcMicros = 0;   // host UTC clock, microseconds since 1970, when it was read
    int64_t monoMicros = 0;  // monotonic clock, microseconds, at the same moment
    // The line's time from the chunk's first byte to the read: its bytes at the line's pace,
    // but never reaching back past the previous read (which took every byte there was).
    int64_t leadMicros = 0;
    // The line's silence before its first byte: the time since the previous read (or the
    // opening) less the line time of its bytes. A read that came late finds the bytes that
    // flowed meanwhile and so no silence; a pause in the line shows whatever the latency.
    int64_t quietMicros = 0;
};

struct SerialReader;  // the thread that takes a terminal's bytes as they come (serial_port.cpp)

struct SerialPort {
    std::string name;                                  // "COM1" or "COM2"
    std::string device;                                // host device path, e.g. /dev/ttyS0
    int fd = -1;                                       // open host descriptor, -1 when closed
    std::string parameters;                            // parameter text it was opened with
    std::deque<uint8_t> received;                      // receive buffer
    size_t receiveCapacity = kDefaultReceiveCapacity;  // set at open from the RB field
    bool overflowed = false;                           // receive buffer overran since open
    std::string lineError;  // the line hung up or failed since open (empty: none)
    bool terminal = false;  // the host device is a terminal (known at open: a line
                            // that hangs up no longer answers as one)
    // A terminal marks bytes received with a framing or parity error, and a break, as
    // 0xFF 0x00 <byte> and sends a data byte 0xFF as 0xFF 0xFF; `markState` is the position
    // in such a sequence between reads (0 none, 1 after 0xFF, 2 after 0xFF 0x00).
    bool marksFaults = false;
    int markState = 0;
    std::string lastError;
    // Asked before the host device opens and again once it is open; false, with the reason
    // set, refuses the open. A guard may point `device` somewhere new before the open (the
    // simulated recorder started again); a change after the open refuses it.
    std::function<bool(SerialPort& port, std::string& reason)> guard;
    // What chose `device`, for messages: "--com1", "ORVEX_COM1", "--simulated-recorder", "the
    // default"; empty counts as the port's option.
    std::string deviceSource;
    // The terminal `device` led to at its last opening (empty `device` before the first): a
    // pseudo-terminal other than that one is refused.
    OpenedTerminal opened;
    // Arrival stamps: the chunks that brought the bytes still in `received` (oldest first),
    // the bytes received and taken out since open, and one byte's time on the line at the
    // port's settings.
    std::deque<SerialChunk> chunks;
    uint64_t receivedTotal = 0;
    uint64_t takenTotal = 0;
    int64_t lastReadMicros = 0;  // monotonic clock of the last read (the opening before one)
    int64_t byteMicros = 0;
    std::shared_ptr<SerialReader> reader;  // while a terminal is open
};

// The event log of --event-log: one line per device event, written as it happens.
struct EventLog {
    int fd = -1;
    std::string path;
    bool failed = false;  // a write failed (told once on standard error)
};

struct Machine {
    Adapter adapter = Adapter::Vga;
    VideoMode mode = VideoMode::Text80;
    TextScreen text;
    GraphicsScreen graphics;
    std::deque<Key> keyboard;
    MouseDriver mouse;
    std::array<SerialPort, 2> com;  // COM1, COM2
    std::mt19937_64 random{0};
    EventLog eventLog;           // open when --event-log was given
    Backend* backend = nullptr;  // the front end that shows and drives this PC
    bool videoDirty = true;      // video state changed since the backend last presented
    // The program's orderly way out (setCloseAction), also run for a stop signal.
    std::function<void()> closeAction;
    bool stopping = false;  // the way out for a stop signal has begun
};

// Sets up a machine with the given adapter in its start-up text mode (mode 7 for Mono,
// mode 3 otherwise), cleared text pages, mouse installed, COM devices as given.
void initMachine(Machine& m, Adapter adapter, const std::string& com1Device,
                 const std::string& com2Device);

// Appends one line to the event log when it is open, at once. The first line that cannot be
// written is told on standard error; later lines are still tried.
void logEvent(Machine& m, const std::string& line);

// Opens the event log `path` for appending (created when absent); a FIFO waits for its
// reader, as long as no stop signal comes. False with the reason (empty when a stop signal
// came) otherwise.
bool openEventLog(Machine& m, const std::string& path, std::string& reason);
void closeEventLog(Machine& m);

// When a stop signal arrived (stop_request.h): logs "stop signal N", runs the close action
// and ends the program with status 0. Nothing otherwise, and nothing while it already runs.
void answerStopRequest(Machine& m);

// Ends the program: closes open serial ports, flushes the event log, shuts the backend down
// and exits the process with the status. Does not return.
[[noreturn]] void endProgram(Machine& m, int status);

}  // namespace pc
