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
#include <fstream>
#include <functional>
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
    std::ofstream eventLog;      // open when --event-log was given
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

// Appends one line to the event log when it is open (flushed at once).
void logEvent(Machine& m, const std::string& line);

// When a stop signal arrived (stop_request.h): logs "stop signal N", runs the close action
// and ends the program with status 0. Nothing otherwise, and nothing while it already runs.
void answerStopRequest(Machine& m);

// Ends the program: closes open serial ports, flushes the event log, shuts the backend down
// and exits the process with the status. Does not return.
[[noreturn]] void endProgram(Machine& m, int status);

}  // namespace pc
